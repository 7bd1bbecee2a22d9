-- Pixel access and painting: colours and grays of single points and of
-- whole rects, and painting with opacity in the frame and on the stage.
-- args: --headless --step --source scene --frames 1
-- expect: [96, 96, 104, 40, 200, 70]
-- expect: [98, 103]
-- expect: [98, 105, 112, 101, 108, 99]
-- expect: [255, 255, 255, 179, 179, 183]
global k

on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 320, 240), 0)
end

on exitFrame
  k.GrabOneFrame()
  -- Red, green and blue of each point, one after the other.
  put k.GetColors([point(0, 0), point(160, 180)])
  -- Gray values: (R + G + B) / 3.
  put k.GetGrays([point(0, 0), point(160, 180)])
  -- Every pixel of a rect, row by row.
  put k.GetAllGrays(rect(0, 0, 3, 2))
  -- [point, R, G, B, opacity in percent]; destination 2 is the live frame.
  k.SetColors(2, [[point(0, 0), 255, 255, 255, 100], [point(1, 0), 255, 255, 255, 50]])
  put k.GetAllColors(rect(0, 0, 2, 1))
  -- Destination 1 is the stage: draw the frame there, then a white line.
  k.ShowVideo([rect(0, 0, 320, 240), rect(0, 0, 320, 240)])
  line = []
  repeat with x = 10 to 100
    add line, [point(x, 230), 255, 255, 255, 100]
  end repeat
  k.SetColors(1, line)
end

on stopMovie
  k.CleanUp()
end
