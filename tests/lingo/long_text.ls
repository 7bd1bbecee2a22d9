-- Doubling a text in a loop stops with an error, not by running out of
-- memory.
-- expect-status: 2
-- expect-error: long_text.ls:9:11: text too long for &
on startMovie
  s = "abcdefgh"
  repeat with i = 1 to 40
    if length(s) > 60000000 then put length(s)  -- expect: 67108864
    s = s & s
  end repeat
end
