-- Area following: a patch cut from the reference frame is looked for in
-- a search area of the live frame. Here the patch is the red disc; the
-- answer is where its centre is now, and how different the best match is.
-- args: --headless --step --source scene --frames 40
-- expect: "disc centre point(247, 144) difference 23"
-- expect: "disc centre point(241, 156) difference 62"
-- expect: "disc centre point(231, 166) difference 39"
-- expect: "disc centre point(218, 174) difference 21"
global k, gPatch

on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 320, 240), 0)
  k.GrabOneFrame()
  k.Remember(0)
  -- The disc's square in the remembered frame (the scene's ground truth:
  -- kelvora scene --frame 0 --size 320x240).
  gPatch = rect(235, 117, 266, 148)
end

on exitFrame
  k.GrabOneFrame()
  if the frame mod 10 <> 0 then exit
  -- [patternRect, searchRect, ...]: one answer pair per pair of rects.
  found = k.FollowAreas([gPatch, rect(150, 60, 320, 220)])
  put "disc centre" && found[1] && "difference" && found[2]
end

on stopMovie
  k.CleanUp()
end
