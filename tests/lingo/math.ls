-- Math: powers, trigonometry and logarithms as floats, bit operations on
-- integers, the maxInteger, and the floatPrecision that put shows.
on startMovie
  put [power(2, 10), sin(0), cos(0), atan(1) * 4, atan(1, 1) * 4, exp(0), log(1), tan(0)]
  -- expect: [1024.0000, 0.0000, 1.0000, 3.1416, 3.1416, 1.0000, 0.0000, 0.0000]
  -- atan(y, x): the angle of the point (x, y), y first.
  put [atan(1, 0), atan(0, 1), atan(-1, 0)]
  -- expect: [1.5708, 0.0000, -1.5708]
  put [bitAnd(12, 10), bitOr(12, 10), bitXor(12, 10), bitNot(0), the maxInteger]
  -- expect: [8, 14, 6, -1, 2147483647]
  the floatPrecision = 2
  put [pi, the floatPrecision]
  -- expect: [3.14, 2]
  the floatPrecision = 0
  put 2.5
  -- expect: 2
  the floatPrecision = 4
  put [ilk(sin(1)), ilk(power(2, 2))]
  -- expect: [#float, #float]
end
