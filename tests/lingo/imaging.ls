-- Imaging Lingo: colours, images of their own, of the stage and of a
-- member, drawn on with fill, draw, setPixel and copyPixels.
-- args: --headless --step --source scene --frames 1 --stage 320x240
-- expect: rgb( 255, 0, 10 )
-- expect: "255 1 0"
-- expect: "4 3 <image>"
-- expect: [rgb( 255, 255, 255 ), rgb( 0, 0, 200 ), rgb( 0, 0, 200 ), rgb( 255, 255, 255 )]
-- expect: [rgb( 9, 8, 7 ), rgb( 255, 0, 0 ), rgb( 255, 0, 0 ), rgb( 255, 0, 0 )]
-- expect: [1, 0, <Void>]
-- expect: [rgb( 0, 0, 200 ), rgb( 255, 255, 255 )]
-- expect: [rgb( 9, 8, 7 ), rgb( 9, 8, 7 ), rgb( 255, 0, 0 )]
-- expect: [<Void>, <Void>, <Void>, <Void>]
-- expect: "255 0 10"
-- expect: rgb( 9, 8, 7 )
-- expect: "320 240 rgb( 10, 200, 30 ) rgb( 255, 255, 0 )"
-- expect: "rgb( 0, 0, 0 ) rgb( 255, 255, 0 ) rgb( 255, 255, 0 ) rgb( 0, 0, 0 ) rgb( 255, 255, 0 ) rgb( 0, 0, 0 )"
-- expect: "8 8 rgb( 1, 2, 3 )"
-- expect: "4 3 rgb( 10, 20, 30 ) rgb( 10, 20, 30 ) rgb( 1, 2, 3 )"
-- expect: rgb( 7, 7, 7 )
on startMovie
  c = rgb(255, 0, 10)
  put c
  put c.red && (c = rgb(255, 0, 10)) && (c = rgb(255, 0, 11))
  img = image(4, 3, 32)
  put img.width && img.height && img
  -- A filled rect covers columns 1 to 2 of row 0 (right and bottom excluded).
  img.fill(rect(1, 0, 3, 1), rgb(0, 0, 200))
  put [img.getPixel(0, 0), img.getPixel(1, 0), img.getPixel(point(2, 0)), img.getPixel(3, 0)]
  -- A line from one point to the other, both ends included.
  img.draw(point(1, 2), point(3, 2), [#shapeType: #line, #color: rgb(255, 0, 0)])
  img.setPixel(0, 2, rgb(9, 8, 7))
  put [img.getPixel(0, 2), img.getPixel(1, 2), img.getPixel(2, 2), img.getPixel(3, 2)]
  put [img.setPixel(3, 1, rgb(1, 1, 1)), img.setPixel(9, 9, rgb(1, 1, 1)), img.getPixel(9, 9)]
  copy = img.duplicate()
  img.fill(rect(0, 0, 4, 3), rgb(0, 0, 0))
  put [copy.getPixel(1, 0), copy.getPixel(0, 1)]
  -- The left half of row 2 doubled into a 4 x 1 strip.
  strip = image(4, 1, 32)
  strip.copyPixels(copy, rect(0, 0, 4, 1), rect(0, 2, 2, 3))
  put [strip.getPixel(0, 0), strip.getPixel(1, 0), strip.getPixel(2, 0)]
  -- Rects as wide as the integers reach are no fault.
  strip.copyPixels(copy, rect(-2147483647, 0, 2147483647, 1), rect(-2147483647, -2147483647, 2147483647, 2147483647))
  -- Just past each edge is off the image, not the next row's pixel.
  put [img.getPixel(4, 0), img.getPixel(0, 3), img.getPixel(-1, 0), img.getPixel(3, -1)]
  -- Colours hold their channels to 0..255.
  put rgb(300, -5, 10).red && rgb(300, -5, 10).green && rgb(300, -5, 10).blue
  -- A destination with no width draws nothing.
  strip.copyPixels(img, rect(1, 0, 1, 1), rect(0, 0, 4, 3))
  put strip.getPixel(1, 0)
  -- The stage's image is the stage.
  s = (the stage).image
  s.fill(rect(0, 0, 320, 240), rgb(10, 200, 30))
  s.draw(rect(10, 10, 20, 20), [#shapeType: #oval, #color: rgb(255, 255, 0), #lineSize: 2])
  put s.width && s.height && s.getPixel(100, 100) && s.getPixel(15, 10)
  -- An outline lies inside its rect: columns 2 and 3, then 6 and 7.
  o = image(10, 10, 32)
  o.fill(rect(0, 0, 10, 10), rgb(0, 0, 0))
  o.draw(rect(2, 2, 8, 8), [#shapeType: #rect, #color: rgb(255, 255, 0), #lineSize: 2])
  put o.getPixel(1, 4) && o.getPixel(2, 4) && o.getPixel(3, 4) && o.getPixel(4, 4) && o.getPixel(7, 4) && o.getPixel(8, 4)
  -- A member's image: drawing on it changes the member.
  k = new(xtra "Kelvora")
  k.InitVideo(1, rect(0, 0, 8, 8), 0)
  k.GrabOneFrame()
  k.GrabToCast([rect(0, 0, 8, 8), 1])
  member(1).image.setPixel(2, 3, rgb(1, 2, 3))
  m = member(1).image
  put m.width && m.height && m.getPixel(2, 3)
  k.CleanUp()
  -- An image given to a member makes it a bitmap of a copy of the pixels.
  own = image(4, 3, 32)
  own.fill(rect(0, 0, 4, 3), rgb(10, 20, 30))
  member(7).image = own
  before = member(7).image.getPixel(1, 1)
  own.setPixel(1, 1, rgb(1, 2, 3))
  kept = member(7).image.getPixel(1, 1)
  member(7).image = own
  put member(7).width && member(7).height && before && kept && member(7).image.getPixel(1, 1)
  -- A drawing call on a parenthesised image is a statement of its own.
  (the stage).image.fill(rect(0, 0, 2, 2), rgb(7, 7, 7))
  put (the stage).image.getPixel(1, 1)
end
