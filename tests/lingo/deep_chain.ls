-- Chains of objects, each the ancestor of the next, let go without
-- running out of stack: one dropped by its variable, one held in lists
-- nested as deep.
-- args: --headless --frames 1
-- expect: "the chain has 300000 links"
-- expect: "let go"
-- expect: "let go from the lists"
on chain n
  o = VOID
  repeat with i = 1 to n
    o = new(script "Link", o)
  end repeat
  return o
end

on startMovie
  o = chain(300000)
  n = 0
  p = o
  repeat while not voidp(p)
    n = n + 1
    p = p.ancestor
  end repeat
  put "the chain has" && n && "links"
  o = VOID
  put "let go"
  nested = [chain(300000)]
  repeat with i = 1 to 1000
    nested = [nested]
  end repeat
  nested = VOID
  put "let go from the lists"
end
