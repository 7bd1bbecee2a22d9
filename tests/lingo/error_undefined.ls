-- A script error names file, line and column, and the handler stack.
-- expect-status: 2
-- expect-error: error_undefined.ls:10:3: handler not defined: noSuchHandler
-- expect-error: in handler inner
-- expect-error: in handler startMovie
on startMovie
  inner
end
on inner
  noSuchHandler(1)
end
