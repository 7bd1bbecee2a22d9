on startMovie
  put value("[1, [#a: point(1, 2)], " & QUOTE & "x" & QUOTE & " & QUOTE]")
  put value(string([rect(1, 2, 3, 4), #s, 2.5, VOID]))
  put value("[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]")
  put value("99999999999999999999") && value(QUOTE) && value("[1,")
  put numToChar(233) && charToNum("é")
  f = new(xtra "FileIO")
  f.openFile("none", 1)
  put f.status() && f.error(-43) && f.readLine()
end
