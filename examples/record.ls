-- Recording: a timed recording of one second, then an open-ended one
-- that takes every grab until StopRecord. Check the files with
--   ffprobe kelvora-timed.mov
-- args: --headless --step --source scene --frames 30
-- expect: "None and Motion JPEG are the first"
-- expect: [2, 32, 768, 0, 0]
-- expect: "timed recording done"
-- expect: "recorded 30 frames"
-- expect-movie: kelvora-timed.mov 30 1.0
-- expect-movie: kelvora-open.mov 30 1.0
global k

on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 320, 240), 0)
  -- The compressors this machine has; kelvora codecs lists them too.
  names = k.GetCompressionList()
  put names[1] && "and" && names[2] && "are the first"
  -- [codecNo, depth, spatialQuality, temporalQuality, keyFrameRate]:
  -- Motion JPEG at high quality.
  k.SetCompression([2, 32, 768, 0, 0])
  put k.GetCompression()
  -- A file name, a duration in seconds; "?" would ask for the name.
  k.Record("kelvora-timed.mov", 1, 1, 1)
  put "timed recording done"
  k.Record("kelvora-open.mov", 0, 1, 1)
end

on exitFrame
  k.GrabOneFrame()
end

on stopMovie
  k.StopRecord()
  put "recorded 30 frames"
  k.CleanUp()
end
