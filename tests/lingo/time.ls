-- Time and place: the timer from startTimer, the date and time as text,
-- the moviePath (this file's folder) and the platform.
on startMovie
  startTimer
  put [the timer >= 0, the timer < 600, stringp(the date), length(the time) >= 4, length(the long time) > length(the time)]
  -- expect: [1, 1, 1, 1, 1]
  -- The timer counts ticks (sixtieths of a second), not milliseconds.
  startTimer
  began = the milliseconds
  repeat while the milliseconds - began < 500
  end repeat
  ticks = the timer
  put [ticks >= 29, ticks < 100]
  -- expect: [1, 1]
  put [char (length(the moviePath) - 5) to length(the moviePath) of the moviePath, the platform]
  -- expect: ["lingo/", "Linux,64"]
end
