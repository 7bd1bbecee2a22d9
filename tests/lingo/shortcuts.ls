-- The interpreter's shortcuts answer as the general way does: text grown
-- in place only where nothing else holds it, chunks found from the last
-- search only in the same text, integers worked out alone only where
-- every value is one, lists lent to built-ins, arguments put straight into
-- a handler's parameters.
global gText

on startMovie
  -- A text shared by two variables, or by a list, stays as it was.
  a = "x"
  b = a
  put "y" after a
  a = a & "z"
  l = [a]
  a = a && "w"
  put [a, b, l[1]]
  -- expect: ["xyz w", "x", "xyz"]
  s = "ab"
  s = s & s
  put "!" after s
  put s
  -- expect: "abab!"
  gText = "g"
  put "h" after gText
  gText = gText & "i"
  put gText
  -- expect: "ghi"
  n = 5
  put "x" after n
  put n
  -- expect: "5x"

  -- Lines read forwards, backwards and from a text changed between.
  t = "one" & RETURN & "two" & RETURN & "three"
  put [line 3 of t, line 1 of t, line 2 of t, line 2 of t, line 4 of t, line 3 of t]
  -- expect: ["three", "one", "two", "two", "", "three"]
  u = t
  put "X" into line 2 of u
  put [line 2 of t, line 2 of u, line 3 of u, item 1 of "a,b", word 2 of t]
  -- expect: ["two", "X", "three", "a", "two"]
  the itemDelimiter = ";"
  put [item 2 of "a;b,c", item 2 of "a;b,c"]
  -- expect: ["b,c", "b,c"]
  the itemDelimiter = ","
  put item 2 of "a;b,c"
  -- expect: "c"

  -- Integers: wrapping, names that are constants or calls, and what is
  -- no integer all answer as before.
  big = 2147483647
  put [big + 1, -big - 2, 7 / 2, -7 mod 3, TRUE + 1, three() * 2, 1.5 + 1, "2" + 1, [1, 2][2] + 1]
  -- expect: [-2147483648, 2147483647, 3, -1, 2, 6, 2.5000, 3, 3]
  m = [10, "x", 30]
  put [m[1] + 1, m[2] & "!", m[3] * 2]
  -- expect: [11, "x!", 60]

  -- Lists lent to the built-ins.
  k = [1]
  append k, count(k)
  append k, k[1] + k[2]
  put k
  -- expect: [1, 1, 2]
  self = [1]
  append self, self
  put count(self)
  -- expect: 2

  -- Arguments into parameters: fewer, more, a name given twice, and an
  -- object first (its own handler answers).
  put [pair(1), pair(1, 2, 3), twice(1, 2), pair()]
  -- expect: ["1 ", "1 2", 2, " "]
  ob = new(script "Animal", "moo")
  put [legCount(ob), legCount(7)]
  -- expect: [4, "movie 7"]
end

on three
  return 3
end

on pair a, b
  return string(a) && string(b)
end

on twice a, a
  return a
end

on legCount x
  return "movie" && x
end
