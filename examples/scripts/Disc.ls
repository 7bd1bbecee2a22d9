-- One tracked disc of the test scene: its colour, where it was last
-- seen, and how to mark it. Made by examples/objects.ls.
property name, colour, centre, seen

on new me, aName, aColour
  name = aName
  colour = aColour
  centre = point(0, 0)
  seen = 0
  return me
end

-- Each frame (the actorList sends it): the biggest blob of the colour.
on stepFrame me
  global gKelvora
  entry = [colour[1], colour[2], colour[3], 80, rect(0, 0, 320, 240)]
  blobs = gKelvora.TrackColorBlobs([entry])[1]
  if count(blobs) = 0 then exit
  b = blobs[1]
  repeat with other in blobs
    if other.width * other.height > b.width * b.height then b = other
  end repeat
  centre = point((b.left + b.right + 1) / 2, (b.top + b.bottom + 1) / 2)
  seen = seen + 1
end

-- A ring on the stage, which shows the frame at twice its size.
on mark me, stage
  ring = rect(centre.locH * 2 - 24, centre.locV * 2 - 24, centre.locH * 2 + 24, centre.locV * 2 + 24)
  stage.draw(ring, [#shapeType: #oval, #color: rgb(255, 255, 255), #lineSize: 2])
  stage.draw(point(ring.left, ring.top - 18), [#shapeType: #text, #text: name, #fontSize: 14, #color: rgb(255, 255, 255)])
end

on report me
  return name && centre && seen
end
