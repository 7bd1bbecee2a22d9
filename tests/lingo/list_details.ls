-- Lists as Director has them: arithmetic and comparison element by
-- element, finding values with their case, bare words as properties, and
-- the list built-ins a movie's handler of the same name does not take.
on startMovie
  -- Two lists combine over the shorter; a list and a number each element.
  put [[1, 2, 3] + [4, 5, 6, 7], [10, 20] - [1, 2, 3], [1, 2] * 3, ["1", 2] + 1, [] + [1]]
  -- expect: [[5, 7, 9], [9, 18], [3, 6], [2, 3], []]
  -- Comparisons hold when every pair over the shorter holds.
  put [[1, 2] < [3, 4], [1, 5] < [3, 4], [1, 2] >= [1, 2, 99], [2, 3] > 1, [2, 0] > 1, [] < [1]]
  -- expect: [1, 0, 1, 1, 0, 1]
  -- Lists are equal only when as long, strings without regard to case.
  put [[1, 2] = [1, 2, 3], ["a", "B"] = ["A", "b"], [#a: 1] = [#a: "1"]]
  -- expect: [0, 1, 1]

  -- getOne, getPos and deleteOne find a string only with its case.
  l = [#a, "urgh", "Urgh"]
  put [getOne(l, "URGH"), getOne(l, "Urgh"), getPos(l, "Urgh"), getPos(l, #A), getOne([#k: "v"], "V"), getOne([#k: "v"], "v")]
  -- expect: [0, 3, 3, 1, 0, #k]
  deleteOne(l, "URGH")
  deleteOne(l, "Urgh")
  put l
  -- expect: [#a, "urgh"]
  -- getPos of a property list: the place of the value.
  put [getPos([#a: 1, #b: 2], 2), getPos([#a: 1], 5)]
  -- expect: [2, 0]

  -- A bare word before ':' is a property's symbol.
  p = [energy: 10, #speed: 2, "name": "x"]
  put [p, p.energy, p[#energy]]
  -- expect: [[#energy: 10, #speed: 2, "name": "x"], 10, 10]

  -- The movie's own count and add answer for other values; lists, points
  -- and rects are counted and added to by the built-ins.
  put [count([1, 2, 3]), count([#a: 1, #b: 2]), count(rect(1, 2, 3, 4)), count(point(1, 2)), count("text")]
  -- expect: [3, 2, 4, 2, "mine"]
  target = [1, 2, 3]
  add(target, 4)
  put [target, add("text", 8)]
  -- expect: [[1, 2, 3, 4], "also mine"]
end

on count x
  return "mine"
end

on add x, y
  return "also mine"
end
