-- Chunks at their edges: numbers 0 and below, ranges that end before they
-- start, float numbers, padding past the end, deleting at the ends, line
-- ends of two bytes, and the itemDelimiter of any text.
on startMovie
  s = "Macromedia"
  -- Chunk 0 or below is the whole text; a backward range is nothing; a
  -- float is cut to its whole part.
  put [char 0 of s, char -1 to -2 of s, item -1 of "a,b", word 0 of "x y", char 6 to 5 of s, char 5.5 of s, char 5.9 to 6.9 of s]
  -- expect: ["Macromedia", "Macromedia", "a,b", "x y", "", "o", "om"]
  t = "qwertyuiop"
  delete char 0 of t
  put t
  -- expect: ""
  t = "qwertyuiop"
  delete char 6 to 5 of t
  put "x" into char 3 to 2 of t
  put t
  -- expect: "qwxertyuiop"

  -- Past the end: chars pad with spaces, items with the itemDelimiter,
  -- lines with returns.
  t = "123456789"
  put "foo" into char 12 of t
  put t
  -- expect: "123456789  foo"
  t = "a"
  the itemDelimiter = ";"
  put "d" into item 4 of t
  the itemDelimiter = ","
  put t
  -- expect: "a;;;d"

  -- Deleting: a word takes the spaces after it, the last word(s) leave
  -- those before; the last item or line takes the delimiter before it.
  w = "lorem  ipsum    dolor"
  t = w
  delete word 2 of t
  put t & "|"
  -- expect: "lorem  dolor|"
  t = w
  delete word 2 to 3 of t
  put t & "|"
  -- expect: "lorem  |"
  t = w
  delete the last word of t
  put t & "|"
  -- expect: "lorem  ipsum    |"
  t = "lorem,ipsum,dolor"
  delete the last item of t
  put t
  -- expect: "lorem,ipsum"
  t = "lorem,ipsum,dolor"
  delete item 2 to 9 of t
  put t
  -- expect: "lorem"
  t = "a" & RETURN & "b" & RETURN & "c"
  delete the last line of t
  put t = "a" & RETURN & "b"
  -- expect: 1

  -- CR LF ends one line, not two.
  crlf = "a" & numToChar(13) & numToChar(10) & "b" & numToChar(13) & numToChar(10)
  put [the number of lines in crlf, line 2 of crlf, line 3 of crlf]
  -- expect: [2, "b", ""]
  t = crlf
  delete line 1 of t
  put t = "b" & numToChar(13) & numToChar(10)
  -- expect: 1

  -- The itemDelimiter may be any text, a character of several bytes or
  -- several characters.
  the itemDelimiter = "::"
  put [item 2 of "a::b::c", the number of items in "a::b::", the itemDelimiter]
  -- expect: ["b", 3, "::"]
  t = "a::b::c"
  delete item 2 of t
  put "z" into item 4 of t
  put t
  -- expect: "a::c::::z"
  the itemDelimiter = "é"
  put [item 3 of "aébéc", the number of items in "aébéc"]
  -- expect: ["c", 3]
  the itemDelimiter = ","
end
