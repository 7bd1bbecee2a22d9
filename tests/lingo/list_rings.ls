-- Lists that hold themselves or one another go when the movie ends:
-- the leak check of the sanitizer build sees none of them left.
-- expect: 2
-- expect: 1
on startMovie
  l = [1]
  append l, l
  a = []
  b = [a]
  append a, b
  p = [:]
  addProp p, #me, p
  put l.count
  put b.count
end
