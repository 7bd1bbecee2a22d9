// The input volume of a sound capture device: its card's capture volume
// in ALSA's mixer, as a percentage of the control's range.
#pragma once

#include <optional>
#include <string>

namespace kelvora::capture {

// The volume the device's card captures at; nothing where the card has no
// capture volume (or there is no such card).
std::optional<int> InputVolume(const std::string& device);
// Sets it on every channel; false where the card has none.
bool SetInputVolume(const std::string& device, int percent);

}  // namespace kelvora::capture
