-- case ... of: labels on their own line or before a statement, several
-- per line, strings compared without regard to case, otherwise.
on pick v
  case v of
    1: return "one"
    2, 3:
      x = "two"
      return x && "or three"
    "b": return "bee"
    [1, 2]: return "a list"
    otherwise return "other"
  end case
end

on startMovie
  put [pick(1), pick(3), pick("B"), pick([1, 2]), pick(9)]
  -- expect: ["one", "two or three", "bee", "a list", "other"]
  case 7 of
    1: put "no"
  end case
  case "x" of
    "y": put "no"
    otherwise:
      put "otherwise on its own line"
  end case
  -- expect: "otherwise on its own line"
end
