-- The xtra through both call forms; missing arguments arrive as VOID.
-- args: --headless --step --source scene --frames 2
on startMovie
  global k
  put xtra("Kelvora")                -- expect: <Xtra "Kelvora">
  k = new(xtra "Kelvora")
  put objectp(k)                     -- expect: 1
  put k.InitVideo(1, rect(0, 0, 64, 48), 0)  -- expect: 0
  put InitVideo(k, 0, rect(0, 0, 32, 32), 0)  -- expect: 0
  put k.CleanUp()                    -- expect: <Void>
  put k.initvideo(1, rect(0, 0, 64, 48))  -- expect: 0
  other = xtra("Kelvora").new()
  put other.GrabOneFrame()           -- expect: <Void>
end

on exitFrame
  global k
  k.GrabOneFrame()
  put the frame                      -- expect: 1
                                     -- expect: 2
end

on stopMovie
  global k
  CleanUp(k)
  put "stopped"                      -- expect: "stopped"
end
