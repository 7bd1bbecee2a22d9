-- Colour tracking: follow the four discs of the test scene and mark each
-- one on the stage with a cross in its own colour.
--   kelvora run examples/track.ls --source scene
-- args: --headless --step --source scene --frames 61
-- expect: "point(244, 118) red, point(154, 166) green"
-- expect: "point(225, 152) red, point(251, 166) green"
-- expect: "point(180, 166) red, point(251, 166) green"
global gKelvora, gTargets

on startMovie
  gKelvora = new(xtra "Kelvora")
  -- Live capture into a 320 x 240 frame, from the grabber's own choice.
  gKelvora.InitVideo(1, rect(0, 0, 320, 240), 0)
  -- [R, G, B, searchRect] for each colour, searched over the whole frame.
  whole = rect(0, 0, 320, 240)
  gTargets = [[220, 40, 40, whole], [40, 200, 70, whole], [50, 70, 220, whole], [235, 215, 50, whole]]
  the stageColor = [20, 20, 20]
end

on exitFrame
  gKelvora.GrabOneFrame()
  -- 4 x 4 blocks: each answer is [point, R, G, B, similarity].
  found = gKelvora.TrackColors(4, gTargets)
  -- The frame at twice its size fills the stage.
  gKelvora.ShowVideo([rect(0, 0, 320, 240), rect(0, 0, 640, 480)])
  marks = []
  repeat with i = 1 to count(found)
    hit = found[i]
    if hit[5] > 80 then
      centre = (hit[1] + point(2, 2)) * 2
      repeat with d = -8 to 8
        add marks, [centre + point(d, 0), 255, 255, 255, 100]
        add marks, [centre + point(0, d), 255, 255, 255, 100]
      end repeat
    end if
  end repeat
  gKelvora.SetColors(1, marks)
  if the frame mod 30 = 0 then put found[1][1] && "red," && found[2][1] && "green"
end

on stopMovie
  gKelvora.CleanUp()
end
