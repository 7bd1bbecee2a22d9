-- A child script: its own property and handler, the rest from its ancestor.
property ancestor, flies

on new me
  ancestor = new(script "Animal", "tweet")
  ancestor.legs = 2
  flies = TRUE
  return me
end

on speak me
  return "bird:" && ancestor.speak()
end

on stepFrame me
  global gSteps
  gSteps = gSteps + 1
end
