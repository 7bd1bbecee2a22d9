-- Numbers, strings and the movie's properties.
on startMovie
  put abs(-5) && abs(-2.5)           -- expect: "5 2.5000"
  put integer(2.5) && integer(-2.5) && integer("12") && integer(7)  -- expect: "3 -3 12 7"
  put float(3)                       -- expect: 3.0000
  put string(12) & string(#x)        -- expect: "12x"
  put sqrt(16) && sqrt(2.25)         -- expect: "4 1.5000"
  put min(3, 1) && max(3, 1)         -- expect: "1 3"
  r = random(6)
  put r >= 1 and r <= 6              -- expect: 1
  put length("hello") && chars("hello", 2, 4)  -- expect: "5 ell"
  put voidp(VOID) && voidp(0) && integerp(1) && stringp("s") && symbolp(#s)  -- expect: "1 0 1 1 1"
  put the frameTempo                 -- expect: 30
  set the frameTempo to 12
  put the frameTempo                 -- expect: 12
  put the stageWidth && the stageHeight  -- expect: "640 480"
  put the stageColor                 -- expect: [255, 255, 255]
  the stageColor = [0, 0, 64]
  put the stageColor                 -- expect: [0, 0, 64]
  -- headless there is no screen to fill: asked for, nothing changes
  the fullScreen = TRUE
  put the fullScreen                 -- expect: 0
  put ilk(the ticks) && ilk(the milliseconds) && ilk(the mouseLoc)  -- expect: "integer integer point"
  put symbol("made")                 -- expect: #made
end
