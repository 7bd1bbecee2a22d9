-- The pipeline the benchmark's headline compares (scripts/bench-pipeline):
-- every frame of a movie file grabbed, four colours tracked in blocks of
-- 4, the change from the frame before counted, the blobs of each colour
-- found, the frame shown on the stage with a cross at every blob's centre.
-- Peers: pipeline.py (Python and OpenCV) and pipeline_peer.cpp (C++ and
-- OpenCV) do the same work.
global k, colours, blobColours, whole
on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 640, 480), 0)
  whole = rect(0, 0, 640, 480)
  colours = [[220, 40, 40, whole], [40, 200, 70, whole], [50, 70, 220, whole], [235, 215, 50, whole]]
  blobColours = [[220, 40, 40, 80, whole], [40, 200, 70, 80, whole], [50, 70, 220, 80, whole], [235, 215, 50, 80, whole]]
  k.GrabOneFrame()
  k.Remember(0)
end
on exitFrame
  k.GrabOneFrame()
  tracked = k.TrackColors(4, colours)
  changed = k.CountChangePixels([[10, whole]])
  k.Remember(0)
  blobs = k.TrackColorBlobs(blobColours)
  k.ShowVideo([whole, whole])
  -- A cross at each blob's centre, over the video on the stage.
  stage = (the stage).image
  pen = [#shapeType: #line, #color: rgb(255, 255, 255)]
  repeat with found in blobs
    repeat with r in found
      x = (r.left + r.right) / 2
      y = (r.top + r.bottom) / 2
      stage.draw(point(x - 5, y), point(x + 5, y), pen)
      stage.draw(point(x, y - 5), point(x, y + 5), pen)
    end repeat
  end repeat
end
on stopMovie
  k.CleanUp()
end
