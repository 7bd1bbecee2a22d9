// Picture controls a digitizer offers: hue, saturation, brightness,
// contrast and sharpness on a 0-65535 scale (32768 the neutral middle),
// the input and the video standard.
#pragma once

#include <cstdint>

namespace kelvora::capture {

struct PictureControls {
  int16_t input = 0;
  int16_t standard = 0;  // 0 NTSC, 1 PAL, 2 SECAM, 3 NTSC proper
  uint16_t hue = 32768, saturation = 32768, brightness = 32768, contrast = 32768, sharpness = 32768;

  bool Neutral() const {
    return hue == 32768 && saturation == 32768 && brightness == 32768 && contrast == 32768 && sharpness == 32768;
  }
};

// The controls done in software on 32-bit pixels (byte 0 unused, then red,
// green, blue), for sources without controls of their own: the hue turns
// the colours about the gray axis (a full turn over the scale), saturation
// and contrast scale from 0 to twice, brightness adds -128 to +127, and
// sharpness above the middle sharpens with a 3 x 3 kernel.
void ApplyPictureControls(const PictureControls& c, unsigned char* base, long rowBytes, int width, int height);

// Frames per second of a standard: 25 for PAL and SECAM, else 30.
double FramesPerSecond(int16_t standard);

}  // namespace kelvora::capture
