-- Change detection and motion blobs. Input 1 of the test scene is its
-- still background; remembered as the reference frame, everything that
-- moves on input 0 shows up as change: the four discs and the dark square.
-- args: --headless --step --source scene --frames 31
-- expect: [3736]
-- expect: [[rect(146, 95, 177, 125), rect(234, 118, 265, 148), rect(148, 165, 179, 195), rect(256, 167, 287, 197), rect(33, 206, 63, 235)]]
-- expect: [[rect(33, 206, 63, 235)]]
-- expect: [3736]
-- expect: [[rect(170, 115, 287, 207), rect(67, 206, 97, 235)]]
-- expect: [[rect(259, 200, 284, 207), rect(67, 206, 97, 235)]]
-- expect: [3442]
-- expect: [[rect(192, 128, 287, 195), rect(100, 206, 130, 235)]]
-- expect: [[rect(100, 206, 130, 235)]]
global k, gWhole

on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 320, 240), 0)
  gWhole = rect(0, 0, 320, 240)
  -- SetParams(input, hue, saturation, brightness, contrast, sharpness,
  -- standard); -1 leaves a value as it is.
  k.SetParams(1, -1, -1, -1, -1, -1, -1)
  k.GrabOneFrame()
  k.Remember(0)
  k.SetParams(0, -1, -1, -1, -1, -1, -1)
end

on exitFrame
  k.GrabOneFrame()
  if the frame mod 15 <> 1 then exit  -- frames 1, 16 and 31
  -- [changeAmount, searchRect]: 10 is a colour distance of more than 42.
  put k.CountChangePixels([[10, gWhole]])
  -- Blobs of change: one rect per moving object, left to right in the
  -- order the scan meets them.
  put k.TrackChangeBlobs([[20, gWhole]])
  -- Only the dark square's lane at the bottom.
  put k.TrackChangeBlobs([[20, rect(0, 200, 320, 240)]])
end

-- In a window: the space bar takes the picture now as the new background;
-- Escape stops the movie.
on keyDown
  if the key = " " then
    k.GrabOneFrame()
    k.Remember(0)
    put "new background at frame" && the frame
  end if
end

on stopMovie
  k.CleanUp()
end
