-- A movie that records, then grows past its memory budget: the script
-- error names the budget, and the recording is finished as the movie
-- closes down, whole and playable.
-- args: --headless --step --source scene --frames 100 --memory-limit 64M
-- expect-status: 2
-- expect-error: went past its memory budget of 64 MB (--memory-limit sets the budget)
-- expect-error: in handler exitFrame
-- expect-movie: kelvora-budget.mov 11 0.367
global k, g

on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 160, 120), 0)
  k.Record("kelvora-budget.mov", 0, 1, 1)
  g = []
end

on exitFrame
  k.GrabOneFrame()
  if the frame > 10 then
    repeat while TRUE
      g.add([the frame])
    end repeat
  end if
end
