-- The centre of each colour: the largest blob of the colour's pixels,
-- found by TrackColorBlobs, and the middle of its bounds. The recipe most
-- pieces start from; each centre is marked on the stage with a cross.
--   kelvora run examples/centres.ls --source scene
-- args: --headless --step --source scene --frames 31
-- expect: [point(249, 132), point(159, 180), point(271, 181), point(159, 108)]
-- expect: [point(230, 166), point(254, 180), point(271, 176), point(206, 142)]
global gKelvora, gColours

on startMovie
  gKelvora = new(xtra "Kelvora")
  gKelvora.InitVideo(1, rect(0, 0, 320, 240), 0)
  -- [R, G, B, similarity, searchRect]: similarity 80 takes the pixels
  -- within a distance of 84 of the colour, enough for soft edges and light.
  whole = rect(0, 0, 320, 240)
  gColours = [[220, 40, 40, 80, whole], [40, 200, 70, 80, whole], [50, 70, 220, 80, whole], [235, 215, 50, 80, whole]]
end

-- The centre of the largest of a colour's blobs, VOID when it has none.
-- Blob bounds include their right and bottom pixels.
on largestCentre blobs
  if count(blobs) = 0 then return VOID
  b = blobs[1]
  repeat with other in blobs
    if other.width * other.height > b.width * b.height then b = other
  end repeat
  return point((b.left + b.right) / 2, (b.top + b.bottom) / 2)
end

on exitFrame
  gKelvora.GrabOneFrame()
  -- One list of blob rects per colour, in the order asked.
  found = gKelvora.TrackColorBlobs(gColours)
  centres = []
  repeat with blobs in found
    append centres, largestCentre(blobs)
  end repeat
  -- The frame at twice its size fills the stage, so the marks go at twice
  -- the centres.
  gKelvora.ShowVideo([rect(0, 0, 320, 240), rect(0, 0, 640, 480)])
  pen = [#shapeType: #line, #color: rgb(255, 255, 255), #lineSize: 2]
  repeat with c in centres
    if voidp(c) then next repeat
    at = c * 2
    (the stage).image.draw(at - point(8, 0), at + point(8, 0), pen)
    (the stage).image.draw(at - point(0, 8), at + point(0, 8), pen)
  end repeat
  if the frame mod 30 = 1 then put centres
end

on stopMovie
  gKelvora.CleanUp()
end
