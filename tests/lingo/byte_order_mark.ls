-- Saved by an editor that marks UTF-8 with a byte-order mark first: it plays.
-- expect: 3
on startMovie
  put 1 + 2
end
