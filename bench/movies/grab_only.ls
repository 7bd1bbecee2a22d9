-- A movie frame the benchmark times through the player (scripts/bench-frames).
global k
on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 640, 480), 0)
end
on exitFrame
  k.GrabOneFrame()
end
on stopMovie
  k.CleanUp()
end
