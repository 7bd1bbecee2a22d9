-- Points and rects: properties, arithmetic, changes.
on startMovie
  p = point(10, 20)
  put p.locH && p.locV               -- expect: "10 20"
  put p + point(1, 2)                -- expect: point(11, 22)
  put p - point(10, 10)              -- expect: point(0, 10)
  put p * 2                          -- expect: point(20, 40)
  put p / 3                          -- expect: point(3, 6)
  p.locH = 99
  put p                              -- expect: point(99, 20)
  r = rect(10, 20, 30, 60)
  put r.left && r.top && r.right && r.bottom  -- expect: "10 20 30 60"
  put r.width && r.height            -- expect: "20 40"
  put r + rect(1, 1, 1, 1)           -- expect: rect(11, 21, 31, 61)
  r.width = 5
  put r                              -- expect: rect(10, 20, 15, 60)
  q = r
  q.top = 0
  put r.top && q.top                 -- expect: "20 0"
  put rect(point(1, 2), point(3, 4)) -- expect: rect(1, 2, 3, 4)
  put point(1.6, -1.4)               -- expect: point(2, -1)
end
