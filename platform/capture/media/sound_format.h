// How a sound channel takes its sound: the capture device a camera's sound
// comes from, and the rate, sample size and channels of the sound track.
// Sources hand their sound over as 16-bit samples at the chosen rate, the
// channels interleaved; the recorder writes the chosen sample size.
#pragma once

#include <string>
#include <vector>

namespace kelvora::capture {

struct SoundFormat {
  std::string device = "default";  // an ALSA capture device
  int rate = 44100;
  int sampleSize = 16;  // bits: 8 or 16
  int channels = 1;

  bool operator==(const SoundFormat&) const = default;
};

// The rates a sound channel records at, slowest first.
inline const std::vector<int>& SoundRates() {
  static const std::vector<int> rates = {8000, 11025, 16000, 22050, 32000, 44100, 48000};
  return rates;
}

// Whether a format is one a sound channel can take (its device aside).
inline bool Recordable(const SoundFormat& f) {
  bool rate = false;
  for (int r : SoundRates()) rate = rate || r == f.rate;
  return rate && (f.sampleSize == 8 || f.sampleSize == 16) && (f.channels == 1 || f.channels == 2);
}

}  // namespace kelvora::capture
