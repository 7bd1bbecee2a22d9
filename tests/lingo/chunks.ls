-- Chunk expressions: chars, words, items and lines from 1, ranges, the
-- last, counts, the itemDelimiter, and put and delete on chunks.
-- expect-status: 2
-- expect-error: item 2000000000 is too far past the end to be made
on startMovie
  s = "one two,  three" & TAB & "four" & RETURN & "five six"
  put [char 1 to 3 of "hello", char 2 of "héllo", char 9 of "hello", char 3 to 1 of "hello", char 4 to 99 of "hello", char 0 of "hello"]
  -- expect: ["hel", "é", "", "", "lo", "hello"]
  put [word 2 of s, word 3 of s, word 4 to 5 of s = "four" & RETURN & "five", word 9 of s, the last word of s, word 1 of ""]
  -- expect: ["two,", "three", 1, "", "six", ""]
  put [item 1 of s, item 2 of s = "  three" & TAB & "four" & RETURN & "five six", item 3 of "a,b", item 2 to 3 of "a,b,c,d", the last item of "a,b,c"]
  -- expect: ["one two", 1, "", "b,c", "c"]
  put [line 2 of s, line 1 of ("a" & numToChar(13) & numToChar(10) & "b"), line 2 of ("a" & numToChar(10) & "b")]
  -- expect: ["five six", "a", "b"]
  put [the number of chars in "héllo", the number of words in s, the number of items in s, the number of lines in s, the number of chars of ""]
  -- expect: [5, 6, 2, 2, 0]
  put [the number of items in "", the number of items in "a,b,", the number of lines in ("a" & RETURN), the number of words in "  "]
  -- expect: [0, 3, 1, 0]
  put char 2 of word 2 of item 1 of "ab cd,ef"
  -- expect: "d"
  the itemDelimiter = ";"
  put [item 2 of "a;b;c", the itemDelimiter, the number of items in "a,b"]
  -- expect: ["b", ";", 1]
  the itemDelimiter = ","

  t = "hello"
  put "J" into char 1 of t
  put "!" after t
  put ">" before t
  put t
  -- expect: ">Jello!"
  delete char 1 of t
  delete the last char of t
  put t
  -- expect: "Jello"
  u = "a,b,c"
  delete item 2 of u
  put u
  -- expect: "a,c"
  delete item 2 of u
  put "x" into item 4 of u
  put u
  -- expect: "a,,,x"
  v = "one two three"
  delete word 2 of v
  put v
  -- expect: "one three"
  put "Z" into char 2 of word 2 of v
  put "!" after word 1 of v
  put v
  -- expect: "one! tZree"
  delete the last word of v
  put v
  -- expect: "one! "
  w = "a"
  put "c" into line 3 of w
  put [the number of lines in w, line 3 of w, line 2 of w]
  -- expect: [3, "c", ""]
  r = ["ab", "cd"]
  put "X" into char 1 of r[2]
  put r
  -- expect: ["ab", "Xd"]
  -- Names that are chunk words stay variables where no chunk follows.
  line = 5
  item = "x"
  put [line + 1, item, line]
  -- expect: [6, "x", 5]
  -- Far past the end: a range is cut at the end, and making an item two
  -- billion past the end is a clear error, not a full memory.
  put char 1 to 2000000000 of "abc"
  -- expect: "abc"
  put "x" into item 2000000000 of u
end
