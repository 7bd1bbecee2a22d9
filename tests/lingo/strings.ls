-- Strings: contains and starts (without regard to case), offset, the
-- characters of UTF-8 text, put into, after and before a variable.
on startMovie
  put ["Hello" contains "ELL", "Hello" contains "x", "Hello" starts "he", "Hello" starts "lo", "abc" contains ""]
  -- expect: [1, 0, 1, 0, 1]
  put [offset("LO", "Hello"), offset("x", "Hello"), offset("l", "héllo"), offset("", "abc")]
  -- expect: [4, 0, 3, 0]
  put offset("lo", "HELLO")
  -- expect: 4
  -- Characters of two, three and four bytes, there and back.
  put [charToNum(numToChar(233)), charToNum(numToChar(8364)), charToNum(numToChar(65535)), charToNum(numToChar(128512)), length(numToChar(8364))]
  -- expect: [233, 8364, 65535, 128512, 1]
  put [length("héllo"), chars("héllo", 2, 3), numToChar(233) = "é", charToNum("é"), charToNum("A"), charToNum("")]
  -- expect: [5, "él", 1, 233, 65, 0]
  put [numToChar(9) = TAB, numToChar(13) = RETURN, QUOTE, SPACE, EMPTY]
  -- expect: [1, 1, """, " ", ""]
  put "b" into x
  put "a" before x
  put "c" after x
  put 5 into y
  put [x, y, ilk(y)]
  -- expect: ["abc", 5, #integer]
end
