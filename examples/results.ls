-- Results in a file: the centres of the test scene's red and blue discs,
-- one CSV line a frame, and the frame's number written on the stage.
--   kelvora run examples/results.ls --source scene
-- args: --headless --step --source scene --frames 30
-- expect: "results.csv: 31 lines, the last 30,"
global gKelvora, gOut

on startMovie
  gKelvora = new(xtra "Kelvora")
  gKelvora.InitVideo(1, rect(0, 0, 320, 240), 0)
  -- A file of its own in the folder the player runs in: made once, then
  -- each line added at its end.
  gOut = new(xtra "FileIO")
  gOut.createFile("results.csv")
  gOut.openFile("results.csv", 2)
  if gOut.status() <> 0 then alert "results.csv: " & gOut.error(gOut.status())
  gOut.writeLine("frame,red x,red y,blue x,blue y")
end

on exitFrame
  gKelvora.GrabOneFrame()
  whole = rect(0, 0, 320, 240)
  found = gKelvora.TrackColors(4, [[220, 40, 40, whole], [50, 70, 220, whole]])
  line = string(the frame)
  repeat with hit in found
    line = line & "," & hit[1].locH & "," & hit[1].locV
  end repeat
  gOut.writeLine(line)
  gKelvora.ShowVideo([whole, rect(0, 0, 640, 480)])
  (the stage).image.draw(point(12, 8), [#shapeType: #text, #text: "frame" && the frame, #fontSize: 20, #color: rgb(255, 255, 255)])
end

on stopMovie
  gOut.closeFile()
  gKelvora.CleanUp()
  -- Read back: how many lines, and how the last one starts.
  check = new(xtra "FileIO")
  check.openFile("results.csv", 1)
  lines = 0
  last = ""
  repeat while check.status() = 0
    l = check.readLine()
    if l <> "" then
      lines = lines + 1
      last = l
    end if
  end repeat
  put "results.csv:" && lines && "lines, the last" && chars(last, 1, 3)
end
