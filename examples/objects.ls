-- Parent scripts: one object of scripts/Disc.ls for each tracked disc of
-- the test scene, stepped by the actorList once a frame.
--   kelvora run examples/objects.ls --source scene
-- args: --headless --step --source scene --frames 30
-- expect: "red point(232, 165) 30"
-- expect: "blue point(272, 178) 30"
global gKelvora

on startMovie
  gKelvora = new(xtra "Kelvora")
  gKelvora.InitVideo(1, rect(0, 0, 320, 240), 0)
  gKelvora.GrabOneFrame()
  add the actorList, new(script "Disc", "red", [220, 40, 40])
  add the actorList, new(script "Disc", "blue", [50, 70, 220])
end

on exitFrame
  gKelvora.ShowVideo([rect(0, 0, 320, 240), rect(0, 0, 640, 480)])
  stage = (the stage).image
  repeat with disc in the actorList
    disc.mark(stage)
  end repeat
  gKelvora.GrabOneFrame()  -- for the next frame's steps
end

on stopMovie
  repeat with disc in the actorList
    put disc.report()
  end repeat
  gKelvora.CleanUp()
end
