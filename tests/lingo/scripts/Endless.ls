on new me
  return new(script "Endless")
end
