-- Lists that hold themselves, runaway recursion and deep nesting end
-- with an answer or an error, never a crash.
-- expect-status: 2
-- expect-error: self_reference.ls:21:3: handlers call each other too deeply (forever)
on startMovie
  l = [1]
  append l, l
  put l                  -- expect: [1, [...]]
  p = [:]
  p[#me] = p
  put p                  -- expect: [#me: [...]]
  put l = l              -- expect: 1
  -- Lists are counted references: a list that holds itself is freed only
  -- once the loop is undone.
  deleteAt l, 2
  p[#me] = 0
  put ((((((((((((((((((((1))))))))))))))))))))  -- expect: 1
  forever(1)
end
on forever n
  forever(n + 1)
end
