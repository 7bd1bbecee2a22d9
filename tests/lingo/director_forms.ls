-- Forms Director authors write: `the X of Y`, the abbreviated and short
-- date and time, trailing commas, and time codes.
global gA, gB,

on startMovie
  -- `the name of value`: a built-in or handler called with the value, or
  -- a property of it.
  p = point(3, 4)
  put [the sqrt of 9, the count of [1, 2], the abs of -2, the locH of p, the twice of 4]
  -- expect: [3, 2, 2, 3, 8]
  set the locV of p to 7
  put p
  -- expect: point(3, 7)
  -- Every spelling of the abbreviated and short forms.
  put [the abbrev date = the abbr date, the abbreviated date = the abbr date, the abbrev time = the short time, the long date = the long date]
  -- expect: [1, 1, 1, 1]
  put [length(the abbr date) > 0, the time = the short time]
  -- expect: [1, 1]

  -- Trailing commas in parameters, globals, arguments and commands.
  gA = 1
  put [sum(1, 2,), gA]
  -- expect: [3, 1]
  shout "a", "b",
  -- expect: "ab"

  -- framesToHMS(frames, tempo, dropFrame, fractional) and back.
  put [framesToHMS(123456, 30, FALSE, FALSE), framesToHMS(-123456, 30, FALSE, FALSE), framesToHMS(123456, 30, FALSE, TRUE), framesToHMS(0, 25, FALSE, FALSE)]
  -- expect: [" 01:08:35.06 ", "-01:08:35.06 ", " 01:08:35.20 ", " 00:00:00.00 "]
  put [HMSToFrames(" 01:08:35.06 ", 30, FALSE, FALSE), HMSToFrames("-01:08:35.06 ", 30, FALSE, FALSE), HMSToFrames("08:35.06", 30, FALSE, FALSE), HMSToFrames("35.06", 30, FALSE, FALSE), HMSToFrames("35", 30, FALSE, FALSE), HMSToFrames(" 01:08:35.20 ", 30, FALSE, TRUE)]
  -- expect: [123456, -123456, 15456, 1056, 1050, 123456]
  -- Drop frame at tempo 30 skips numbers 0 and 1 of each minute but
  -- every tenth; HMSToFrames reads such a code back.
  put [framesToHMS(1799, 30, TRUE, FALSE), framesToHMS(1800, 30, TRUE, FALSE), framesToHMS(17982, 30, TRUE, FALSE), HMSToFrames(" 00:01:00.02 ", 30, TRUE, FALSE), HMSToFrames(" 00:10:00.00 ", 30, TRUE, FALSE)]
  -- expect: [" 00:00:59.29 ", " 00:01:00.02 ", " 00:10:00.00 ", 1800, 17982]
  put [HMSToFrames("1:2:3:4", 30, FALSE, FALSE), HMSToFrames("abc", 30, FALSE, FALSE)]
  -- expect: [<Void>, <Void>]
end

on sum a, b,
  return a + b
end

on twice n
  return n * 2
end

on shout a, b,
  put a & b
end
