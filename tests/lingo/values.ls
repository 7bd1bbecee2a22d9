-- Every kind of value, as `put` shows it.
on startMovie
  put 42                                    -- expect: 42
  put -7                                    -- expect: -7
  put "text"                                -- expect: "text"
  put #sym                                  -- expect: #sym
  put VOID                                  -- expect: <Void>
  put 1.5                                   -- expect: 1.5000
  put 2.                                    -- expect: 2.0000
  put 1e3                                   -- expect: 1000.0000
  put [1, [point(2, 3)], rect(0, 0, 4, 5)]  -- expect: [1, [point(2, 3)], rect(0, 0, 4, 5)]
  put []                                    -- expect: []
  put [:]                                   -- expect: [:]
  put [#a: 1, "b": [2]]                     -- expect: [#a: 1, "b": [2]]
  put TRUE && FALSE                         -- expect: "1 0"
  put EMPTY                                 -- expect: ""
  put QUOTE & "q" & QUOTE                   -- expect: ""q""
  put 3000000000                            -- expect: 3000000000.0000
  put #MixedCase = #mixedcase               -- expect: 1
  put ilk(point(1, 2)) && ilk([]) && ilk([:]) && ilk(1.0)  -- expect: "point list propList float"
end
