-- One link of a chain of objects, each the ancestor of the next.
property ancestor

on new me, next
  ancestor = next
  return me
end
