-- A movie frame the benchmark times through the player (scripts/bench-frames).
global k, colours
on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 640, 480), 0)
  whole = rect(0, 0, 640, 480)
  colours = [[220, 40, 40, whole], [40, 200, 70, whole], [50, 70, 220, whole], [235, 215, 50, whole]]
end
on exitFrame
  k.GrabOneFrame()
  k.Filter([[1, 2]])
  k.TrackColors(4, colours)
  k.CountChangePixels([[10, rect(0, 0, 640, 480)]])
  k.ShowVideo([rect(0, 0, 640, 480), rect(0, 0, 640, 480)])
end
on stopMovie
  k.CleanUp()
end
