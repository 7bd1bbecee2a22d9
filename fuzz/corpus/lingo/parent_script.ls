property ancestor, n, kept
on new me, depth
  n = depth
  if depth < 5 then ancestor = new(script "fuzz", depth + 1)
  return me
end
on stepFrame me
  n = n + 1
end
on startMovie
  o = new(script "fuzz", 0)
  add the actorList, o
  put o.n && o.ancestor.n && describe(o)
  put new(script "fuzz", -1000000)
end
on describe me
  return me.n & "," & the number of items in "a,b"
end
