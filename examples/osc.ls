-- Sending tracked positions to other programs with OSC (TouchDesigner,
-- Max, Pd, Processing, Unity): each frame, one message per disc found,
-- "/kelvora/disc" with its number, the x and y of its centre in frame
-- pixels and how sure the match is. Change the host to where your patch
-- listens; the port is 9000 unless the preference oscPort says another
-- (setPref("oscPort", "9001") in the message window keeps it for the next
-- runs):
--   kelvora run examples/osc.ls --source scene
--   (in Pd: [netreceive -u -b 9000] into [oscparse])
-- args: --headless --step --source scene --frames 31
-- expect: "sent 4 discs in frame 31"
-- expect-osc: pref:oscPort /kelvora/disc 124
-- expect-osc-last: /kelvora/disc 4 206 142 100
global gKelvora, gTargets, gColours, gHost, gPort

on startMovie
  gHost = "127.0.0.1"
  gPort = integer(getPref("oscPort"))
  if voidp(gPort) then gPort = 9000
  gKelvora = new(xtra "Kelvora")
  gKelvora.InitVideo(1, rect(0, 0, 320, 240), 0)
  whole = rect(0, 0, 320, 240)
  -- [R, G, B, searchRect] for TrackColors, and with a similarity for
  -- TrackColorBlobs: 80 takes colours within 84 of the target.
  gTargets = [[220, 40, 40, whole], [40, 200, 70, whole], [50, 70, 220, whole], [235, 215, 50, whole]]
  gColours = []
  repeat with t in gTargets
    append gColours, [t[1], t[2], t[3], 80, t[4]]
  end repeat
end

-- The centre of the largest of a colour's blobs, VOID when it has none.
-- Blob bounds include their right and bottom pixels.
on largestCentre blobs
  if count(blobs) = 0 then return VOID
  b = blobs[1]
  repeat with other in blobs
    if other.width * other.height > b.width * b.height then b = other
  end repeat
  return point((b.left + b.right) / 2, (b.top + b.bottom) / 2)
end

on exitFrame
  gKelvora.GrabOneFrame()
  -- TrackColors says how sure each colour's best match is ([point, R, G,
  -- B, similarity]; its point is a block's corner, not the disc's
  -- centre); the colour's largest blob gives the centre.
  found = gKelvora.TrackColors(4, gTargets)
  blobs = gKelvora.TrackColorBlobs(gColours)
  sent = 0
  repeat with i = 1 to count(found)
    sure = found[i][5]
    centre = largestCentre(blobs[i])
    if sure > 80 and not voidp(centre) then
      oscSend(gHost, gPort, "/kelvora/disc", i, centre.locH, centre.locV, sure)
      sent = sent + 1
    end if
  end repeat
  gKelvora.ShowVideo([rect(0, 0, 320, 240), rect(0, 0, 640, 480)])
  if the frame = 31 then put "sent" && sent && "discs in frame" && the frame
end

on stopMovie
  gKelvora.CleanUp()
end
