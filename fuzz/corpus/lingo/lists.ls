-- Lists and property lists: indexing, the list built-ins, reference sharing.
on startMovie
  l = [10, 20, 30]
  put l[2]                           -- expect: 20
  l[2] = 25
  put l                              -- expect: [10, 25, 30]
  put count(l) && l.count            -- expect: "3 3"
  append l, 40
  add(l, 50)
  l.append(60)
  put l                              -- expect: [10, 25, 30, 40, 50, 60]
  deleteAt l, 1
  put getAt(l, 1) && getLast(l)      -- expect: "25 60"
  setAt l, 8, 1
  put l                              -- expect: [25, 30, 40, 50, 60, 0, 0, 1]
  put getPos(l, 40)                  -- expect: 3
  shared = l
  append shared, 2
  put count(l)                       -- expect: 9
  p = [#a: 1]
  p[#b] = 2
  addProp p, #c, 3
  put p                              -- expect: [#a: 1, #b: 2, #c: 3]
  put p[#b] && p.c && getProp(p, #a) && p[2]  -- expect: "2 3 1 2"
  put getaProp(p, #zzz)              -- expect: <Void>
  setProp p, #a, 9
  p.b = 8
  put p                              -- expect: [#a: 9, #b: 8, #c: 3]
  nested = [[1, 2], [3, 4]]
  put nested[2][1]                   -- expect: 3
  put list(1, "two") && listp([]) && listp(3)  -- expect: "[1, "two"] 1 0"
  put [1, 2] + [10, 20]              -- expect: [11, 22]
  put max([3, 9, 2]) && min(4, -1, 7)  -- expect: "9 -1"
end
