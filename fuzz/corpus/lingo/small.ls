on startMovie
  x = [1, [2, 3], #a: 4]
  repeat with i = 1 to 3
    put i & x
  end repeat
end
