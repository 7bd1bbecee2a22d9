-- Arithmetic, comparison, logic and concatenation.
on startMovie
  put 7 / 2                 -- expect: 3
  put -7 / 2                -- expect: -3
  put 7.0 / 2               -- expect: 3.5000
  put 7 mod 3               -- expect: 1
  put -7 mod 3              -- expect: -1
  put 2 + 3 * 4             -- expect: 14
  put (2 + 3) * 4           -- expect: 20
  put 2147483647 + 1        -- expect: -2147483648
  put 1 + 0.5               -- expect: 1.5000
  put -(3 - 5)              -- expect: 2
  put (1 < 2) && (2 <= 2) && (3 > 4) && (4 >= 5)  -- expect: "1 1 0 0"
  -- Each comparison at its edge: equal, one less, one more.
  put [3 <= 3, 3 < 3, 3 >= 3, 3 > 3, 4 <= 3, 2 >= 3, 2.5 <= 2.5, "b" <= "B"]  -- expect: [1, 0, 1, 0, 0, 0, 1, 1]
  put 1 < 2 and 2 < 1 or 3 = 3            -- expect: 1
  put 1 = 1.0               -- expect: 1
  put "abc" = "ABC"         -- expect: 1
  put "abc" <> "abd"        -- expect: 1
  put "a" < "B"             -- expect: 1
  put [1, 2] = [1, 2]       -- expect: 1
  put (1 and 0) && (1 or 0) && (not 0) && (not 5)  -- expect: "0 1 1 0"
  put "a" & 1 & 2.5 & #s    -- expect: "a12.5000s"
  put "a" && "b"            -- expect: "a b"
  put 3 + 4 & "!"           -- expect: "7!"
end
