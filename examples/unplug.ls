-- A piece that outlives an unplugged camera. When the pictures stop
-- changing for two seconds the camera is taken as gone: the stage keeps
-- its last picture with a note, and every three seconds InitVideo tries
-- again (its alert becomes the note, its request to quit is declined)
-- until the camera is back. On a camera, pull its cable:
--   kelvora run examples/unplug.ls --source /dev/video0 --window
-- args: --headless --step --source scene --frames 30
-- expect: "video started"
-- expect: "stopped"
global k, live, stillSince, nextTry, note

on startMovie
  k = new(xtra "Kelvora")
  live = FALSE
  nextTry = 0
  note = ""
end

on alert message
  note = message
end

on quit
end

on exitFrame
  if not live and the milliseconds >= nextTry then
    k.CleanUp()
    live = k.InitVideo(1, rect(0, 0, 640, 480), 0) = 0
    nextTry = the milliseconds + 3000
    if live then
      put "video started"
      note = ""
      sprite(1).member = 0
      stillSince = the milliseconds
    end if
  end if
  if live then
    k.GrabOneFrame()
    -- A camera's pictures always change a little, noise if nothing else.
    if k.CountChangePixels([[1, rect(0, 0, 640, 480)]])[1] > 0 then stillSince = the milliseconds
    k.Remember(0)
    k.ShowVideo([rect(0, 0, 640, 480), rect(0, 0, 640, 480)])
    if the milliseconds - stillSince > 2000 then
      k.GrabToCast([rect(0, 0, 640, 480), 1])  -- the last picture stays, as member 1
      sprite(1).member = 1
      sprite(1).rect = rect(0, 0, 640, 480)
      live = FALSE
      note = "the camera stopped; trying again"
      put note
    end if
  end if
  if note <> "" then (the stage).image.draw(point(12, 12), [#shapeType: #text, #text: note, #fontSize: 20, #color: rgb(255, 255, 0)])
end

on stopMovie
  put "stopped"
  k.CleanUp()
end
