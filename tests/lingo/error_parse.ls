-- A syntax error is reported where it is, and nothing runs.
-- expect-status: 2
-- expect-error: error_parse.ls:6:11: expected a value
on startMovie
  put "never"
  x = 1 + *
end
