-- Lists and property lists nested far deeper than can be shown: made,
-- turned into text (the deepest levels show as [...]) and dropped,
-- without the player running out of stack.
-- expect: "made"
-- expect: 2005
-- expect: 6005
-- expect: "dropped"
on startMovie
  l = []
  p = [:]
  repeat with i = 1 to 150000
    l = [l]
    p = [#a: p]
  end repeat
  put "made"
  put length(string(l))
  put length(string(p))
  l = 0
  p = 0
  put "dropped"
end
