-- quit ends the movie after the handler, and stopMovie still runs.
-- args: --headless --step --frames 100
on exitFrame
  put the frame     -- expect: 1
                    -- expect: 2
  if the frame = 2 then quit
end
on stopMovie
  put "stopped"     -- expect: "stopped"
end
