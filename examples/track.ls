-- Colour tracking: follow the four discs of the test scene and mark each
-- one at its centre on the stage: a white cross in a white ring.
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
  -- The frame at twice its size fills the stage; marks drawn on the
  -- stage's image after it go over the video.
  gKelvora.ShowVideo([rect(0, 0, 320, 240), rect(0, 0, 640, 480)])
  stage = (the stage).image
  repeat with i = 1 to count(found)
    hit = found[i]
    -- The point is the top-left corner of the first best 4 x 4 block,
    -- near the disc's top left; the colour's blob around it gives the
    -- disc's centre, which the stage shows doubled.
    if hit[5] > 80 then
      near = rect(hit[1] - point(40, 40), hit[1] + point(44, 44))
      blobs = gKelvora.TrackColorBlobs([[hit[2], hit[3], hit[4], 80, near]])[1]
      if count(blobs) = 0 then next repeat
      b = blobs[1]
      repeat with other in blobs
        if other.width * other.height > b.width * b.height then b = other
      end repeat
      -- Blob bounds include their right and bottom pixels.
      centre = point(b.left + b.right + 1, b.top + b.bottom + 1)
      pen = [#shapeType: #line, #color: rgb(255, 255, 255), #lineSize: 2]
      stage.draw(centre - point(10, 0), centre + point(10, 0), pen)
      stage.draw(centre - point(0, 10), centre + point(0, 10), pen)
      ring = rect(b.left * 2 - 6, b.top * 2 - 6, b.right * 2 + 8, b.bottom * 2 + 8)
      stage.draw(ring, [#shapeType: #oval, #color: rgb(255, 255, 255), #lineSize: 2])
    end if
  end repeat
  if the frame mod 30 = 1 then put found[1][1] && "red," && found[2][1] && "green"
end

on stopMovie
  gKelvora.CleanUp()
end
