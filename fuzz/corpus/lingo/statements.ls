-- Assignment, if, every kind of repeat, handlers and globals.
global gCount

on startMovie
  x = 1
  set y = 2
  set z to 3
  put x + y + z                      -- expect: 6
  if x = 1 then put "one"            -- expect: "one"
  if x = 2 then put "two"
  else put "not two"                 -- expect: "not two"
  if x > 5 then
    put "big"
  else if x > 0 then
    put "small"                      -- expect: "small"
  else
    put "negative"
  end if
  n = 0
  repeat with i = 1 to 4
    n = n + i
  end repeat
  put n                              -- expect: 10
  s = ""
  repeat with i = 3 down to 1
    s = s & i
  end repeat
  put s                              -- expect: "321"
  repeat with i = 5 to 1
    put "never"
  end repeat
  k = 0
  repeat while k < 100
    k = k + 1
    if k = 3 then exit repeat
  end repeat
  put k                              -- expect: 3
  total = 0
  repeat with v in [1, 2, 3, 4]
    if v = 2 then next repeat
    total = total + v
  end repeat
  put total                          -- expect: 8
  put twice(21)                      -- expect: 42
  put nothingBack()                  -- expect: <Void>
  gCount = 5
  bump
  bump
  put gCount                         -- expect: 7
  put early(1) && early(-1)          -- expect: "positive negative"
  put missingArgs(1)                 -- expect: [1, <Void>]
  put fact(10)                       -- expect: 3628800
end

on twice n
  return n * 2
end

on nothingBack
end

on bump
  global gCount
  gCount = gCount + 1
end bump

on early n
  if n > 0 then return "positive"
  return "negative"
end

on missingArgs a, b
  return [a, b]
end

on fact n
  if n <= 1 then return 1
  return n * fact(n - 1)
end
