-- Lists that share sublists stand for far more than they hold (each level
-- doubles them): comparing, showing and adding them ends in bounded time.
-- expect-status: 2
-- expect-error: shared_lists.ls:23:9: lists too large for +
on startMovie
  a = [1]
  b = [1]
  repeat with i = 1 to 60
    a = [a, a]
    b = [b, b]
  end repeat
  put a = b                        -- expect: 1
  put a = [a[1], [b[1][1], 2]]     -- expect: 0
  l = [1]
  append l, l
  append l, l
  put l = l                        -- expect: 1
  put l = [1, l, l]                -- expect: 1
  put length(string(a)) < 20000000 -- expect: 1
  deleteAt l, 3
  deleteAt l, 2
  put [[1, 2], [3]] + 1            -- expect: [[2, 3], [4]]
  put a + 1
end
