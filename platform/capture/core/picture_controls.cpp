/*
 * Adjusts a picture's colours in place, each pixel on its own, and then sharpens the adjusted
 * picture when asked. Hue, saturation, contrast and brightness are worked out in doubles and cut
 * to bytes once, at the end of the pixel's turn. Byte 0 of a pixel is never written.
 */
#include "platform/capture/core/picture_controls.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace kelvora::capture {

namespace {

uint8_t Clamp(double v) { return uint8_t(std::clamp(v, 0.0, 255.0)); }

// Reads from a copy, so that pixels already sharpened do not feed into their neighbours; the
// outermost rows and columns stay as they are. With amount 0.5, a centre of 100 among four 90s
// becomes 100 + 0.5 x (400 - 360) = 120.
void Sharpen(double amount, unsigned char* base, long rowBytes, int width, int height) {
  if (width < 3 || height < 3) return;
  std::vector<unsigned char> copy(base, base + size_t(rowBytes) * size_t(height));
  for (int y = 1; y < height - 1; ++y)
    for (int x = 1; x < width - 1; ++x)
      for (int c = 1; c <= 3; ++c) {
        auto at = [&](int u, int v) { return double(copy[size_t(v) * size_t(rowBytes) + 4 * size_t(u) + size_t(c)]); };
        const double centre = at(x, y);
        const double around = at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1);
        base[size_t(y) * size_t(rowBytes) + 4 * size_t(x) + size_t(c)] = Clamp(centre + amount * (4 * centre - around));
      }
}

}  // namespace

void ApplyPictureControls(const PictureControls& c, unsigned char* base, long rowBytes, int width, int height) {
  if (c.Neutral()) return;
  const double kPi = 3.14159265358979323846;
  const double angle = (double(c.hue) - 32768.0) / 32768.0 * kPi;
  // Rotation about the gray axis (1, 1, 1) / sqrt(3).
  const double cosA = std::cos(angle), sinA = std::sin(angle);
  const double k = (1 - cosA) / 3, s3 = sinA / std::sqrt(3.0);
  // Each row sums to cosA + 3k = 1, so grays pass through any hue unchanged.
  const double m[3][3] = {{cosA + k, k - s3, k + s3}, {k + s3, cosA + k, k - s3}, {k - s3, k + s3, cosA + k}};
  const double saturation = double(c.saturation) / 32768.0;
  const double contrast = double(c.contrast) / 32768.0;
  const double brightness = (double(c.brightness) - 32768.0) / 256.0;
  for (int y = 0; y < height; ++y) {
    unsigned char* p = base + long(y) * rowBytes;
    for (int x = 0; x < width; ++x, p += 4) {
      double rgb[3];
      for (int i = 0; i < 3; ++i) rgb[i] = m[i][0] * p[1] + m[i][1] * p[2] + m[i][2] * p[3];
      const double gray = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
      for (int i = 0; i < 3; ++i) {
        const double saturated = gray + (rgb[i] - gray) * saturation;
        // Contrast pivots on 128: at 49152 (1.5 times) a 200 becomes 72 x 1.5 + 128 = 236.
        p[1 + i] = Clamp((saturated - 128.0) * contrast + 128.0 + brightness);
      }
    }
  }
  if (c.sharpness > 32768) Sharpen((double(c.sharpness) - 32768.0) / 32768.0, base, rowBytes, width, height);
}

double FramesPerSecond(int16_t standard) { return standard == 1 || standard == 2 ? 25.0 : 30.0; }

}  // namespace kelvora::capture
