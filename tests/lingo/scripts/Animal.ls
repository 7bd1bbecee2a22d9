-- An ancestor: what every animal has and does.
property legs, sound

on new me, aSound
  legs = 4
  sound = aSound
  return me
end

on speak me
  return sound && "on" && legs && "legs"
end

on legCount me
  return legs
end
