-- Colour selection and replacement: a chroma key. The green disc of the
-- test scene is found pixel by pixel, counted, and painted magenta.
-- args: --headless --step --source scene --frames 2
-- expect: [709]
-- expect: [point(160, 165), point(155, 166), point(160, 195)]
-- expect: [0, 709]
-- expect: [255, 0, 255]
-- expect: [0, 709]
-- expect: [255, 0, 255]
global k, gWhole

on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 320, 240), 0)
  gWhole = rect(0, 0, 320, 240)
end

on exitFrame
  k.GrabOneFrame()
  -- [R, G, B, similarity, searchRect]: 95 percent alike or closer.
  green = [40, 200, 70, 95, gWhole]
  magenta = [255, 0, 255, 99, gWhole]
  if the frame = 1 then
    put k.CountColorPixels([green])
    -- The disc's top pixels come first: row by row, left to right.
    found = k.SelectColorPixels([green])[1]
    put [found[1], found[2], getLast(found)]
  end if
  -- Repaint green as magenta: the last three items are the new colour.
  k.ReplaceColorPixels([[40, 200, 70, 95, gWhole, 255, 0, 255]])
  put k.CountColorPixels([green, magenta])
  -- The average colour of the disc's middle is magenta now.
  put k.GetAverageColor([rect(156, 176, 164, 184)])
  k.ShowVideo([gWhole, rect(0, 0, 640, 480)])
end

on stopMovie
  k.CleanUp()
end
