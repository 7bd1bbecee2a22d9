-- Parent scripts from scripts/ beside the movie: new with arguments,
-- properties as names in the script's handlers and as obj.prop, methods
-- called both ways, ancestors, and stepFrame through the actorList.
-- args: --headless --step --frames 3
global gSteps

on startMovie
  gSteps = 0
  a = new(script "Animal", "woof")
  put [a, a.legs, a.sound, a.speak(), speak(a), legCount(a)]
  -- expect: [<offspring "Animal">, 4, "woof", "woof on 4 legs", "woof on 4 legs", 4]
  b = script("bird").new()
  put [b.speak(), b.legCount(), b.legs, b.flies]
  -- expect: ["bird: tweet on 2 legs", 2, 2, 1]
  b.legs = 3
  put [b.legCount(), a.legCount()]
  -- expect: [3, 4]
  -- Handlers and properties found two ancestors up.
  c = new(script "Chick", "pip")
  put [c.name, c.flies, c.sound, c.legCount(), legCount(c)]
  -- expect: ["pip", 1, "tweet", 2, 2]
  c.sound = "peep"
  put [c.sound, c.ancestor.sound]
  -- expect: ["peep", "peep"]
  p = new(script "Plain")
  p.count = 7
  put [p, p.count]
  -- expect: [<offspring "Plain">, 7]
  add the actorList, b
  add the actorList, p
end

on stopMovie
  put [gSteps, count(the actorList)]
  -- expect: [3, 2]
end
