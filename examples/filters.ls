-- The filter gallery: every mode of Filter, each on a fresh frame of the
-- test scene, shown side by side on the stage. Write it out with
--   kelvora run examples/filters.ls --headless --step --frames 1 --snapshot gallery.png
-- args: --headless --step --source scene --frames 1 --snapshot gallery.png
-- expect: "24 filters and one chain"
global k

on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 128, 96), 0)
  the stageColor = [0, 0, 0]
end

on exitFrame
  -- [mode, amount] of every filter, in the order of the mode table.
  modes = [[1, 3], [2, 4], [3, 6], [4, 6], [5, 60], [6, 30], [9, 50], [11, 16], [12, 2], [13, 127], [14, 0], [15, 12], [16, 90], [17, 90], [18, 90], [19, 60], [20, 2], [22, 5], [24, 80], [25, 250], [30, 20], [111, 12], [-4000, 0], [-5000, 0]]
  repeat with i = 1 to count(modes)
    k.GrabOneFrame()
    k.Filter([modes[i]])
    left = ((i - 1) mod 5) * 128
    top = ((i - 1) / 5) * 96
    k.ShowVideo([rect(0, 0, 128, 96), rect(left, top, left + 128, top + 96)])
  end repeat
  -- The last tile: a chain of three passes.
  k.GrabOneFrame()
  k.Filter([[1, 2], [15, 20], [14, 0]])
  k.ShowVideo([rect(0, 0, 128, 96), rect(512, 384, 640, 480)])
  put count(modes) && "filters and one chain"
end

on stopMovie
  k.CleanUp()
end
