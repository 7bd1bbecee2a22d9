-- Lists and property lists nested far deeper than can be shown: made,
-- turned into text (the deepest levels show as [...]) and dropped,
-- without the player running out of stack, also where each level ends
-- in numbers after its inner list.
-- expect: "made"
-- expect: 2005
-- expect: 6005
-- expect: 13005
-- expect: "dropped"
on startMovie
  l = []
  p = [:]
  m = []
  repeat with i = 1 to 300000
    l = [l]
    p = [#a: p]
    m = [m, i, 2]
  end repeat
  put "made"
  put length(string(l))
  put length(string(p))
  put length(string(m))
  l = 0
  m = 0
  p = 0
  put "dropped"
end
