// What the twin tests share: random padded pictures, and running a check
// on every build of the routines (and with rows split over threads).
#pragma once

#include <gtest/gtest.h>
#include <sched.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <random>
#include <string>
#include <vector>

#include "platform/capture/quickdraw.h"
#include "platform/gdi/gdi.h"
#include "source/change/blob_finder.h"
#include "source/change/change_analysis.h"
#include "source/color/color_analysis.h"
#include "source/color/track_colors.h"
#include "source/filters/host_pass.h"
#include "source/filters/pass.h"
#include "platform/parallel/row_bands.h"
#include "source/follow/follow.h"
#include "source/pixels/vectors.h"
#include "source/xtra/views.h"
#include "tests/plain/plain.h"

namespace kelvora::testing {

// A padded 32-bit buffer of w x h filled with random bytes below spread
// (a small spread gives many equal values).
class RandomPicture {
 public:
  RandomPicture(int w, int h, std::mt19937& random, unsigned spread = 256) {
    const Rect bounds{0, 0, int16_t(h), int16_t(w)};
    NewGWorld(&world_, 32, &bounds, nullptr, nullptr, 0);
    view_ = ViewOf(world_);
    for (int y = 0; y < h; ++y)
      for (long i = 0; i < view_.rowBytes; ++i) view_.Row(y)[i] = uint8_t(random() % spread);
  }
  RandomPicture(const RandomPicture&) = delete;
  RandomPicture& operator=(const RandomPicture&) = delete;
  ~RandomPicture() { DisposeGWorld(world_); }
  const FrameView& view() const { return view_; }
  GWorldPtr world() const { return world_; }
  void CopyFrom(const RandomPicture& other) {
    std::memcpy(view_.base, other.view_.base, size_t(view_.rowBytes) * size_t(view_.height));
  }
  // Where the bytes first differ from another picture's; empty if nowhere.
  std::string DifferenceFrom(const RandomPicture& other) const {
    const size_t n = size_t(view_.rowBytes) * size_t(view_.height);
    for (size_t i = 0; i < n; ++i)
      if (view_.base[i] != other.view_.base[i])
        return "byte " + std::to_string(i % size_t(view_.rowBytes)) + " of row " +
               std::to_string(i / size_t(view_.rowBytes)) + ": " + std::to_string(view_.base[i]) + " against " +
               std::to_string(other.view_.base[i]);
    return "";
  }

 private:
  GWorldPtr world_ = nullptr;
  FrameView view_;
};

// Runs check(set) with each instruction set whose kernels the build
// makes and the processor runs, the set named in any failure.
template <class Check>
void ForEveryBuild(Check check) {
  for (simd::InstructionSet set : simd::kBuiltSets) {
    if (!simd::Runs(set)) continue;
    SCOPED_TRACE(std::string("the ") + std::string(simd::NameOf(set)) + " build");
    check(set);
  }
}

// A mode's build for a set and its plain twin under each amount, from
// one source onto destinations that start alike.
inline void ExpectTwinsAgree(void (*fast)(const PassContext&), void (*plain)(const PassContext&), const RandomPicture& source,
                      const std::vector<int32_t>& amounts, std::mt19937& random, simd::InstructionSet set) {
  const FrameView& s = source.view();
  RandomPicture fastOut(s.width, s.height, random), plainOut(s.width, s.height, random);
  for (int32_t amount : amounts) {
    fastOut.CopyFrom(plainOut);
    fast(PassContext{s, fastOut.view(), amount, nullptr, set});
    plain(PassContext{s, plainOut.view(), amount, nullptr});
    ASSERT_EQ(fastOut.DifferenceFrom(plainOut), "") << "amount " << amount;
  }
}

// A random range of the picture, sometimes empty, sometimes all of it.
inline PixelRange RandomRange(const FrameView& f, std::mt19937& random) {
  if (random() % 4 == 0) return PixelRange{0, 0, f.width, f.height};
  PixelRange r;
  r.left = int(random() % unsigned(f.width));
  r.top = int(random() % unsigned(f.height));
  r.right = r.left + int(random() % unsigned(f.width - r.left + 1));
  r.bottom = r.top + int(random() % unsigned(f.height - r.top + 1));
  return r;
}

// Runs check(set) with each build, and then with the processor's widest
// and every frame's rows split over four threads.
template <class Check>
void OnEveryPath(Check check) {
  ForEveryBuild(check);
  SetBanding(4, 1);
  check(simd::Widest());
  SetBanding(0, -1);
}

}  // namespace kelvora::testing
