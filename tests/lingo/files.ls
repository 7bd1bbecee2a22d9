-- Values as text and back, preferences, and files of the movie's own
-- through FileIO. The movie runs in a folder of its own, with
-- XDG_CONFIG_HOME inside it.
-- expect-status: 2
-- expect-error: files.ls:82:3: a preference's name is a file name without folders, not "../escape"
on startMovie
  -- string() writes what value() reads back, exactly.
  cases = [1, -2147483647, 2.5, "text", "say " & QUOTE & "hi" & QUOTE, #sym, VOID, [], [:], [1, [2, [3]]], [#a: point(1, -2), "b": rect(1, 2, 3, 4)], ["", EMPTY]]
  same = []
  repeat with c in cases
    append(same, value(string([c])) = [c])
  end repeat
  put same
  -- expect: [1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1]
  put string([#k: "a" & QUOTE & "b"])
  -- expect: "[#k: "a" & QUOTE & "b"]"
  put [value("42"), value(" -7 "), value("#Other"), value("[1, 2]"), value(3)]
  -- expect: [42, -7, #Other, [1, 2], 3]
  -- Expressions are worked out; names, calls of anything but pure
  -- built-ins, and broken text are VOID.
  put [value("foo"), value("quit()"), value("1 + 2"), value("[1, 2"), value(QUOTE & "open"), value("point(1, x)"), value("")]
  -- expect: [<Void>, <Void>, 3, <Void>, <Void>, <Void>, <Void>]
  deep = ""
  repeat with i = 1 to 500
    deep = "[" & deep & "]"
  end repeat
  put [value(deep), ilk(value("99999999999")), value("2147483648") > 0]
  -- expect: [<Void>, #float, 1]

  -- Preferences: VOID until set, then the text as it was given.
  put getPref("camera")
  -- expect: <Void>
  setPref("camera", string([#brightness: 40, #name: "Cam " & QUOTE & "1" & QUOTE]))
  put value(getPref("camera"))
  -- expect: [#brightness: 40, #name: "Cam "1""]
  setPref("camera", "second")
  put getPref("camera")
  -- expect: "second"

  -- FileIO: a file made, written, appended to and read back.
  f = new(xtra "FileIO")
  f.openFile("results.csv", 2)
  put f.status() && f.error(f.status())
  -- expect: "-43 File not found"
  f.createFile("results.csv")
  f.createFile("results.csv")
  put f.status() && f.error(f.status())
  -- expect: "-48 Duplicate file name"
  f.openFile("results.csv", 2)
  f.writeString("frame,x" & RETURN)
  f.closeFile()
  repeat with frame = 1 to 3
    f.openFile("results.csv", 0)
    f.setPosition(f.getLength())
    f.writeLine(frame & "," & frame * 10)
    f.closeFile()
  end repeat
  f.openFile("results.csv", 1)
  lf = numToChar(10)
  put [f.getLength(), f.readLine() = "frame,x" & RETURN, f.readLine() = "1,10" & lf, f.readFile() = "2,20" & lf & "3,30" & lf, f.readLine(), f.status()]
  -- expect: [23, 1, 1, 1, "", -1]
  f.closeFile()
  -- Writing in mode 2 overwrites from the position on, the rest kept; a
  -- line ends with its CR LF whole; a char past the end is "" and -1.
  f.openFile("results.csv", 2)
  f.writeString("FRAME")
  f.closeFile()
  f.openFile("results.csv", 1)
  put [f.getLength(), f.readLine() = "FRAME,x" & RETURN]
  -- expect: [23, 1]
  f.closeFile()
  f.createFile("crlf.txt")
  f.openFile("crlf.txt", 2)
  f.writeString("a" & RETURN & lf & "b")
  f.closeFile()
  f.openFile("crlf.txt", 1)
  put [f.readLine() = "a" & RETURN & lf, f.readChar(), f.status(), f.readChar(), f.status()]
  -- expect: [1, "b", 0, "", -1]
  f.closeFile()
  put [f.readLine(), f.status(), f.writeString("x")]
  -- expect: ["", -38, -38]
  setPref("../escape", "x")
end
