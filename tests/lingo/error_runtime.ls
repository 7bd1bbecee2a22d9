-- Errors while running: a variable without a value, an index past the end.
-- expect-status: 2
-- expect-error: error_runtime.ls:7:8: index 5 is outside the list of 2
on startMovie
  l = [1, 2]
  put l[1]       -- expect: 1
  put l[5]
end
