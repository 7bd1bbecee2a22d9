-- Sending tracked positions to other programs with OSC (TouchDesigner,
-- Max, Pd, Processing, Unity): each frame, one message per disc found,
-- "/kelvora/disc" with its number, x and y in frame pixels and how sure
-- the match is. Change the host to where your patch listens; the port is
-- 9000 unless the preference oscPort says another (setPref("oscPort",
-- "9001") in the message window keeps it for the next runs):
--   kelvora run examples/osc.ls --source scene
--   (in Pd: [netreceive -u -b 9000] into [oscparse])
-- args: --headless --step --source scene --frames 31
-- expect: "sent 4 discs in frame 31"
-- expect-osc: pref:oscPort /kelvora/disc 124
global gKelvora, gTargets, gHost, gPort

on startMovie
  gHost = "127.0.0.1"
  gPort = integer(getPref("oscPort"))
  if voidp(gPort) then gPort = 9000
  gKelvora = new(xtra "Kelvora")
  gKelvora.InitVideo(1, rect(0, 0, 320, 240), 0)
  whole = rect(0, 0, 320, 240)
  gTargets = [[220, 40, 40, whole], [40, 200, 70, whole], [50, 70, 220, whole], [235, 215, 50, whole]]
end

on exitFrame
  gKelvora.GrabOneFrame()
  found = gKelvora.TrackColors(4, gTargets)
  sent = 0
  repeat with i = 1 to count(found)
    hit = found[i]
    -- [point, R, G, B, similarity]; the point is the top-left corner of
    -- the best 4 x 4 block, so its centre is 2 pixels further.
    if hit[5] > 80 then
      centre = hit[1] + point(2, 2)
      oscSend(gHost, gPort, "/kelvora/disc", i, centre.locH, centre.locV, hit[5])
      sent = sent + 1
    end if
  end repeat
  gKelvora.ShowVideo([rect(0, 0, 320, 240), rect(0, 0, 640, 480)])
  if the frame = 31 then put "sent" && sent && "discs in frame" && the frame
end

on stopMovie
  gKelvora.CleanUp()
end
