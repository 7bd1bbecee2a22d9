-- Lists: sort (by value; a property list by property) and add keeping a
-- sorted list in order, getOne, findPos, deleteOne, addAt, deleteProp,
-- getPropAt, and duplicate copying nested lists.
on startMovie
  l = [3, "b", 1, "A", #z, 2.5]
  sort(l)
  put l
  -- expect: [1, 2.5000, 3, "A", "b", #z]
  add(l, 2)
  add(l, "a")
  put l
  -- expect: [1, 2, 2.5000, 3, "A", "a", "b", #z]
  -- Without regard to case, those alike keep their order; add goes after them.
  c = ["b", "A", "B", "a"]
  sort(c)
  add(c, "a")
  put c
  -- expect: ["A", "a", "a", "b", "B"]
  append(l, 0)
  add(l, 99)
  put [l[9], l[10]]
  -- expect: [0, 99]
  p = [#c: 1, #a: 2]
  sort(p)
  addProp(p, #b, 3)
  put p
  -- expect: [#a: 2, #b: 3, #c: 1]
  put [getOne([5, 6, 7], 6), getOne([#a: 5], 5), getOne([1], 9), findPos([#a: 1, #b: 2], #b), findPos([#a: 1], #q)]
  -- expect: [2, #a, 0, 2, <Void>]
  -- deleteOne of a property list looks at the values, never the properties.
  q = [#a: #b, #b: 2]
  deleteOne(q, #a)
  deleteOne(q, 2)
  put q
  -- expect: [#a: #b]
  m = [1, 2, 3, 2]
  deleteOne(m, 2)
  addAt(m, 1, 0)
  addAt(m, 7, 9)
  put m
  -- expect: [0, 1, 3, 2, 0, 0, 9]
  deleteProp(p, #a)
  deleteProp(m, 1)
  put [p, getPropAt(p, 1), m[1]]
  -- expect: [[#b: 3, #c: 1], #b, 1]
  d = [[1], [#k: [2]]]
  e = duplicate(d)
  append(e[1], 9)
  setProp(e[2], #k, 0)
  put [d, e]
  -- expect: [[[1], [#k: [2]]], [[1, 9], [#k: 0]]]
  img = image(2, 2, 32)
  put duplicate(img).width && duplicate(rgb(1, 2, 3))
  -- expect: "2 rgb( 1, 2, 3 )"
end
