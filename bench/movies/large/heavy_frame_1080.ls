-- The heavy frame at full HD, timed on one thread and on four (scripts/bench-frames).
global k, colours
on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 1920, 1080), 0)
  whole = rect(0, 0, 1920, 1080)
  colours = [[0, 255, 0, whole], [12, 246, 5, whole], [24, 237, 10, whole], [36, 228, 15, whole], [48, 219, 20, whole], [60, 210, 25, whole], [72, 201, 30, whole], [84, 192, 35, whole], [96, 183, 40, whole], [108, 174, 45, whole], [120, 165, 50, whole], [132, 156, 55, whole], [144, 147, 60, whole], [156, 138, 65, whole], [168, 129, 70, whole], [180, 120, 75, whole], [192, 111, 80, whole], [204, 102, 85, whole], [216, 93, 90, whole], [228, 84, 95, whole]]
end
on exitFrame
  k.GrabOneFrame()
  k.Filter([[1, 2]])
  k.TrackColors(4, colours)
  k.TrackChangeBlobs([[20, rect(0, 0, 1920, 1080)]])
  k.ShowVideo([rect(0, 0, 1920, 1080), rect(0, 0, 1920, 1080)])
end
on stopMovie
  k.CleanUp()
end
