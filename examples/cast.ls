-- Frames into cast members: parts of the live frame become bitmap
-- members, shown as sprites and saved as BMP files that other programs
-- open. A member can also become the reference frame.
-- args: --headless --step --source scene --frames 3
-- expect: "120 120"
-- expect: "120 120"
-- expect: "120 120"
-- expect: [0]
global k

on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 320, 240), 0)
end

on exitFrame
  k.GrabOneFrame()
  -- [sourceRect, member, ...]: one member per frame, and the whole frame
  -- into member 10.
  k.GrabToCast([rect(100, 60, 220, 180), the frame, rect(0, 0, 320, 240), 10])
  sprite(the frame).member = the frame
  sprite(the frame).rect = rect(200 * (the frame - 1), 300, 200 * (the frame - 1) + 120, 420)
  put member(the frame).width && member(the frame).height
  saveMember(the frame, "grab-" & the frame & ".bmp")
end

on stopMovie
  -- The remembered frame from a member equals the live frame it came from.
  k.Remember(10)
  put k.CountChangePixels([[0, rect(0, 0, 320, 240)]])
  k.CleanUp()
end
