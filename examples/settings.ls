-- Capture settings: the digitizer's picture controls, and the channel's
-- settings saved as a list and restored. The list is kept as a
-- preference (a text file under ~/.config/kelvora/prefs), so a later run
-- starts where this one left off.
-- args: --headless --step --source scene --frames 1
-- expect: [0, 32768, 32768, 32768, 32768, 32768]
-- expect: "saved 72 bytes"
-- expect: "[0, 32768, 16000, 48000, 32768, 32768] gray [232]"
-- expect: "[0, 32768, 32768, 32768, 32768, 32768] gray [166]"
-- expect: 1
global k

on startMovie
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 160, 120), 0)
end

on exitFrame
  -- [input, hue, saturation, brightness, contrast, sharpness]
  put k.GetParams()
  saved = k.GetVideoSettings()
  setPref("camera", string(saved))
  put "saved" && count(saved) && "bytes"
  -- Brighter and paler: -1 leaves a value as it is.
  k.SetParams(-1, -1, 16000, 48000, -1, -1, -1)
  k.GrabOneFrame()
  put k.GetParams() && "gray" && k.GetGrays([point(80, 60)])
  -- Back to what was kept, read as the list it was written from.
  kept = value(getPref("camera"))
  k.SetVideoSettings(kept)
  k.GrabOneFrame()
  put k.GetParams() && "gray" && k.GetGrays([point(80, 60)])
  put kept = saved
  -- VideoSettings opens the settings dialog (the player asks on its
  -- terminal, or takes --answers FILE; without either it is cancelled).
  k.VideoSettings()
end

on stopMovie
  k.CleanUp()
end
