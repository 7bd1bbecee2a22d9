-- The interpreter's loops, each timed inside the player with the
-- milliseconds: what scripts/bench-lingo holds against the same loops in
-- CPython (loops.py). Each line is "name milliseconds".
--   build/kelvora run bench/lingo/loops.ls --headless --frames 0
on startMovie
  t = the milliseconds
  s = 0
  repeat with i = 1 to 1000000
    s = s + i * i
  end repeat
  say "arithmetic", t

  t = the milliseconds
  s = ""
  repeat with i = 1 to 1000000
    s = s & "ab"
  end repeat
  say "concatenate", t

  t = the milliseconds
  s = ""
  repeat with i = 1 to 1000000
    put "ab" after s
  end repeat
  say "put-after", t

  t = the milliseconds
  l = []
  repeat with i = 1 to 1000000
    append l, i
  end repeat
  n = 0
  repeat with x in l
    n = n + x
  end repeat
  say "append-sum", t

  l = []
  repeat with i = 1 to 100
    append l, i
  end repeat
  t = the milliseconds
  n = 0
  repeat with i = 1 to 1000000
    n = n + l[i mod 100 + 1]
  end repeat
  say "index", t

  t = the milliseconds
  n = 0
  repeat with i = 1 to 1000000
    n = next(n)
  end repeat
  say "call", t

  text = ""
  repeat with i = 1 to 40000
    put "line number" && i & RETURN after text
  end repeat
  t = the milliseconds
  n = 0
  repeat with i = 1 to the number of lines in text
    n = n + length(line i of text)
  end repeat
  say "lines", t
end

on next n
  return n + 1
end

on say name, since
  put name && the milliseconds - since
end
