-- Stage-window mode: the xtra analyses what the movie itself shows. A
-- picture of the red disc, grabbed into member 1, moves across the stage
-- as a sprite, and TrackColors follows it on the stage.
-- args: --headless --step --source scene --frames 4
-- expect: "21 31"
-- expect: point(104, 201)
-- expect: point(154, 201)
-- expect: point(204, 201)
-- expect: point(254, 201)
global k

on startMovie
  -- A live capture, only to take the disc's picture into member 1.
  grabber = new(xtra "Kelvora")
  grabber.InitVideo(1, rect(0, 0, 320, 240), 0)
  grabber.GrabOneFrame()
  grabber.GrabToCast([rect(240, 117, 261, 148), 1])
  grabber.CleanUp()
  put member(1).width && member(1).height
  sprite(1).member = 1
  sprite(1).rect = rect(100, 200, 121, 231)
  the stageColor = [30, 30, 90]
  -- Method 0: no camera; every grab copies the stage under the rect.
  k = new(xtra "Kelvora")
  k.InitVideo(0, rect(0, 0, 640, 480), 0)
end

on exitFrame
  -- Sprites are drawn before exitFrame: the stage holds this frame's picture.
  k.GrabOneFrame()
  put k.TrackColors(4, [[220, 40, 40, rect(0, 0, 640, 480)]])[1][1]
  -- Where the sprite is drawn for the next frame.
  x = 150 + 50 * (the frame - 1)
  sprite(1).rect = rect(x, 200, x + 21, 231)
end

on stopMovie
  k.CleanUp()
end
