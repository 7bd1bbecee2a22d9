-- Numbers written as text: in arithmetic and comparisons with numbers,
-- through integer() and float(), and value() of an expression.
on startMovie
  -- Text that reads as a number is that number; an integer stays one.
  put ["2" + 5, "2" * 3, 10 - "2.5", "6" / "4", "7" mod 4, -"3", " 7 " + 0, "1e3" + 0, "+4" + 1]
  -- expect: [7, 6, 7.5000, 1, 3, -3, 7, 1000.0000, 5]
  -- Beyond 32 bits text is a float, not a wrapped integer.
  put ["2147483648" + 0, 2147483647 + "1"]
  -- expect: [2147483648.0000, -2147483648]
  put ["2" > 1, 3 < "10", "2000" > 25, 25 < "2000.5", "      2000" > 25, "20e5" > 2.5]
  -- expect: [1, 1, 1, 1, 1, 1]
  -- Text that is no number compares as text: "test" after any number,
  -- "2/" before "20" ('/' comes before '0'); two texts never as numbers.
  put ["test" > 3000, 300.0 < "test", "2/" < 20, 25 > "2000 e", "2000" < "25", "10" > "9"]
  -- expect: [1, 1, 1, 1, 1, 0]
  put [1 = "1", "1" = 1, 1.5 = "1.5", 1 = "1.0", 2 = "two", "1" = "1.0", 1 <> "1", [1, 2] = [1, "2"]]
  -- expect: [1, 1, 1, 1, 0, 0, 0, 1]

  -- integer(): only a text that is an integer; float(): a text that is
  -- no number comes back as it is.
  put [integer("12"), integer(" -3 "), integer("2.5"), integer("2extra"), integer(""), integer("99999999999"), integer(2.5), integer(2.4)]
  -- expect: [12, -3, <Void>, <Void>, <Void>, <Void>, 3, 2]
  put [float("2.5"), float("3"), float(" 1e2 "), float("2 extra"), float(""), ilk(float("3")), float(7)]
  -- expect: [2.5000, 3.0000, 100.0000, "2 extra", "", #float, 7.0000]

  -- value(): an expression of literals, operators, lists, pure built-ins,
  -- chunks and the language's properties, read up to where it cannot be.
  put [value("3*3"), value("3*3[34]"), value("[1, 2, 3],4]"), value("1 + 2 * 3"), value("-2.5"), value("-(1.5)")]
  -- expect: [9, 9, [1, 2, 3], 7, -2.5000, -1.5000]
  put [value("sqrt(16) + 1"), value("char 2 of " & QUOTE & "abc" & QUOTE), value("[1, 2].count()"), value("the maxInteger"), value("[a: 1]"), value("max(3, 8) mod 5")]
  -- expect: [5, "b", 2, 2147483647, [#a: 1], 3]
  -- Nothing from outside runs: no handler, no built-in with an effect, no
  -- variable, no property of the movie's.
  secret = 42
  put [value("#"), value("secret"), value("shout()"), value("quit()"), value("alert(1)"), value("random(5)"), value("the frame"), value("the actorList"), value("setPref(" & QUOTE & "x" & QUOTE & ", 1)")]
  -- expect: [<Void>, <Void>, <Void>, <Void>, <Void>, <Void>, <Void>, <Void>, <Void>]
  global shouted
  put [getPref("x"), voidp(shouted)]
  -- expect: [<Void>, 1]
  -- Lists nest 200 deep in value(), no further.
  deep = ""
  repeat with i = 1 to 200
    deep = "[" & deep & "]"
  end repeat
  put [ilk(value(deep)), ilk(value("[" & deep & "]"))]
  -- expect: [#list, #void]
end

on shout
  global shouted
  shouted = 1
  put "shouted"
end
