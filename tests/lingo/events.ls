-- startMovie once, exitFrame once per frame, stopMovie once.
-- args: --headless --step --frames 3
on startMovie
  put "start"   -- expect: "start"
end
on exitFrame
  put "frame"   -- expect: "frame"
                -- expect: "frame"
                -- expect: "frame"
end
on stopMovie
  put "stop"    -- expect: "stop"
end
