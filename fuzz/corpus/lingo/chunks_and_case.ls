on startMovie
  s = "a b,c" & RETURN & "d"
  put char 1 to 2000000000 of s
  put word 2 of item 1 of line 1 of s
  put the number of words in s && the last item of s
  put "x" into char 3 of word 2 of s
  delete line 1 of s
  case s of
    "d": put 1
    1, 2: put 2
    otherwise put 3
  end case
  l = [3, 1, "b"]
  sort(l)
  add(l, 2)
  put duplicate([l, [#a: l]]) && getOne(l, 2) && offset("B", "abc")
  put power(2, 1000) && log(2) && bitXor(-1, 5)
end
