-- A grandchild: what it and its ancestor lack comes from the ancestor's
-- ancestor.
property ancestor, name

on new me, aName
  ancestor = new(script "Bird")
  name = aName
  return me
end
