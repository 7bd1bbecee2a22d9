-- A parent script that makes itself without end stops with a clear
-- error naming its file, not a crash.
-- expect-status: 2
-- expect-error: scripts/Endless.ls:2:10: handlers call each other too deeply (new)
on startMovie
  o = new(script "Endless")
end
