// The per-frame routines measured side by side with a memory floor (a
// frame memcpy and one read of it) and with OpenCV doing the same work,
// single-threaded (the table says where a peer's work differs). Every row
// with a plain twin first checks, once, that its answer is the twin's.
// After Google Benchmark's own report it prints one table: our time, the
// peer's, their ratio, and our ratio to the memcpy of the same frame, all
// from the same run (scripts/bench interleaves the rows' repetitions and
// the table takes medians).
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/capture/capture_host.h"
#include "platform/capture/media/media_source.h"
#include "platform/capture/quickdraw.h"
#include "platform/capture/test_scene.h"
#include "platform/gdi/gdi.h"
#include "player/host/host.h"
#include "player/host/picture.h"
#include "player/host/xtras.h"
#include "source/change/blob_finder.h"
#include "source/change/change_analysis.h"
#include "source/color/color_analysis.h"
#include "source/color/track_colors.h"
#include "source/filters/host_pass.h"
#include "source/filters/pass.h"
#include "source/follow/follow.h"
#include "platform/parallel/row_bands.h"
#include "platform/simd/instruction_sets.h"
#include "source/valuechecker.h"
#include "source/xtra/views.h"
#include "tests/plain/plain.h"

using namespace kelvora;

namespace {

struct Size2 {
  int w, h;
};
constexpr Size2 kSizes[] = {{640, 480}, {1280, 720}};

// A padded 32-bit buffer holding the test scene (or random pixels), and
// the same picture as an OpenCV matrix of four channels.
struct Picture {
  GWorldPtr world = nullptr;
  FrameView view;
  cv::Mat mat;
  Picture(int w, int h, bool random, int frame = 0) {
    const Rect bounds{0, 0, int16_t(h), int16_t(w)};
    NewGWorld(&world, 32, &bounds, nullptr, nullptr, 0);
    view = ViewOf(world);
    if (random) {
      std::mt19937 r(uint32_t(w * h + frame));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < 4 * w; ++x) view.Row(y)[x] = uint8_t(r());
    } else {
      kelvora::capture::scene::Render(frame, view.base, view.rowBytes, w, h);
    }
    mat = cv::Mat(h, w, CV_8UC4, view.base, size_t(view.rowBytes));
  }
  ~Picture() { DisposeGWorld(world); }
};

// The picture a run works on: its size and content (0 the test scene,
// 1 random pixels) from the run's arguments; `which` picks a second
// picture of the same kind (another scene frame, other random pixels).
Picture& PictureSized(int w, int h, bool random, int which) {
  static std::map<std::tuple<int, int, bool, int>, std::unique_ptr<Picture>> pictures;
  auto& p = pictures[{w, h, random, which}];
  if (!p) p = std::make_unique<Picture>(w, h, random, which * 37);
  return *p;
}
Picture& PictureOf(const benchmark::State& state, int which = 0) {
  return PictureSized(int(state.range(0)), int(state.range(1)), state.range(2) != 0, which);
}
// The picture rows write into: apart from the second picture, which the
// change and follow rows read, so what they read never depends on which
// rows ran before them.
Picture& DestinationOf(const benchmark::State& state) { return PictureOf(state, 3); }

TStdXtra& Record() {
  static TStdXtra record{};
  return record;
}

// Whether a row with these arguments gives its plain twin's answer: the
// check runs once, its verdict is kept for every repetition.
template <class Check>
bool SameAsTwin(const benchmark::State& state, const std::string& row, Check check) {
  static std::map<std::string, bool> verdicts;
  const std::string key = row + "/" + std::to_string(state.range(0)) + "/" + std::to_string(state.range(1)) + "/" +
                          std::to_string(state.range(2));
  auto it = verdicts.find(key);
  if (it == verdicts.end()) it = verdicts.emplace(key, check()).first;
  return it->second;
}
constexpr const char* kDiffers = "differs from its plain twin";

// Whether two pictures of one size hold the same pixels (row padding aside).
bool SamePixels(const FrameView& a, const FrameView& b) {
  for (int y = 0; y < a.height; ++y)
    if (std::memcmp(a.Row(y), b.Row(y), size_t(4) * size_t(a.width)) != 0) return false;
  return true;
}

// The plain twin of a pass mode with a fast path; null for the others.
PassMode PlainTwinOf(int mode) {
  switch (mode) {
    case 1: return BoxBlurPlain;
    case 2: return PosterizePlain;
    case 12: return RedMedianPlain;
    case 13: return ThresholdPlain;
    case 14: return InvertPlain;
    case 16: return RedOffsetPlain;
    case 19: return BrightnessOffsetPlain;
    case 24: return ContrastPlain;
    case 25: return SaturationPlain;
    case 30: return RotationPlain;
    case -5000: return HorizontalMirrorPlain;
    case -4000: return VerticalFlipPlain;
    default: return nullptr;
  }
}

void Args(benchmark::internal::Benchmark* b) {
  for (const Size2& s : kSizes)
    for (int content : {0, 1}) b->Args({s.w, s.h, content});
  b->Unit(benchmark::kMicrosecond);
}

// ---------------------------------------------------------------- floors

void Floor_Memcpy(benchmark::State& state) {
  Picture& a = PictureOf(state);
  Picture& b = DestinationOf(state);
  const size_t n = size_t(a.view.rowBytes) * size_t(a.view.height);
  for (auto _ : state) {
    std::memcpy(b.view.base, a.view.base, n);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Floor_Memcpy)->Apply(Args);

// Reading the frame once, 64 bytes a step in two vectors of four
// 64-bit sums, as the fastest routines read it.
template <simd::InstructionSet>
KELVORA_INLINE inline void ReadFrameOn(const unsigned char* base, size_t bytes, uint64_t* out) {
  using Sums = uint64_t __attribute__((vector_size(32)));
  Sums a{}, b{};
  size_t i = 0;
  for (; i + 64 <= bytes; i += 64) {
    Sums x, y;
    std::memcpy(&x, base + i, sizeof x);
    std::memcpy(&y, base + i + 32, sizeof y);
    a += x;
    b += y;
  }
  a += b;
  uint64_t sum = a[0] + a[1] + a[2] + a[3];
  for (; i < bytes; ++i) sum += base[i];
  *out = sum;
}
KELVORA_BUILDS(ReadFrame, void, (const unsigned char* base, size_t bytes, uint64_t* out), (base, bytes, out));

void Floor_Read(benchmark::State& state) {
  Picture& a = PictureOf(state);
  const size_t bytes = size_t(a.view.rowBytes) * size_t(a.view.height);
  for (auto _ : state) {
    uint64_t sum;
    kReadFrameBuilds.For(simd::Widest())(a.view.base, bytes, &sum);
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(Floor_Read)->Apply(Args);

// ---------------------------------------------------------------- pass modes

// The timed loop of a pass mode from one picture into another.
void TimePasses(benchmark::State& state, const Picture& a, const Picture& b, int mode, int amount) {
  for (auto _ : state) {
    fastblurredimage(Record().randoms, a.world, b.world, amount, mode);
    benchmark::ClobberMemory();
  }
}

// Whether a pass mode from a into b, on the threads set now, gives its
// plain twin's pixels (checked once for each key); true for a mode
// without one.
bool PassGivesTwin(const benchmark::State& state, const std::string& key, Picture& a, Picture& b, int mode, int amount) {
  const PassMode plain = PlainTwinOf(mode);
  return !plain || SameAsTwin(state, key, [&] {
    // Both destinations start alike: the modes leave byte 0 alone.
    Picture& c = PictureOf(state, 2);
    std::memcpy(c.view.base, b.view.base, size_t(b.view.rowBytes) * size_t(b.view.height));
    fastblurredimage(Record().randoms, a.world, b.world, amount, mode);
    plain(PassContext{a.view, c.view, amount, Record().randoms});
    return SamePixels(b.view, c.view);
  });
}

template <int Mode, int Amount>
void Ours_Pass(benchmark::State& state) {
  Picture& a = PictureOf(state);
  Picture& b = DestinationOf(state);
  if (!PassGivesTwin(state, "pass" + std::to_string(Mode) + "/" + std::to_string(Amount), a, b, Mode, Amount))
    return state.SkipWithError(kDiffers);
  TimePasses(state, a, b, Mode, Amount);
}
BENCHMARK(Ours_Pass<1, 2>)->Name("Ours_BoxBlur_2")->Apply(Args);
BENCHMARK(Ours_Pass<1, 8>)->Name("Ours_BoxBlur_8")->Apply(Args);
BENCHMARK(Ours_Pass<12, 2>)->Name("Ours_RedMedian_2")->Apply(Args);
BENCHMARK(Ours_Pass<12, 4>)->Name("Ours_RedMedian_4")->Apply(Args);
BENCHMARK(Ours_Pass<12, 14>)->Name("Ours_RedMedian_14")->Apply(Args);
BENCHMARK(Ours_Pass<12, 30>)->Name("Ours_RedMedian_30")->Apply(Args);
BENCHMARK(Ours_Pass<14, 0>)->Name("Ours_Invert")->Apply(Args);
BENCHMARK(Ours_Pass<19, 40>)->Name("Ours_Brightness")->Apply(Args);
BENCHMARK(Ours_Pass<13, 127>)->Name("Ours_Threshold")->Apply(Args);
BENCHMARK(Ours_Pass<2, 6>)->Name("Ours_Posterize")->Apply(Args);
BENCHMARK(Ours_Pass<16, 40>)->Name("Ours_RedOffset")->Apply(Args);
BENCHMARK(Ours_Pass<24, 30>)->Name("Ours_Contrast")->Apply(Args);
BENCHMARK(Ours_Pass<25, 150>)->Name("Ours_Saturation")->Apply(Args);
BENCHMARK(Ours_Pass<30, 20>)->Name("Ours_Rotation")->Apply(Args);
BENCHMARK(Ours_Pass<-5000, 0>)->Name("Ours_Mirror")->Apply(Args);
BENCHMARK(Ours_Pass<-4000, 0>)->Name("Ours_VerticalFlip")->Apply(Args);

void Cv_Blur(benchmark::State& state, int size) {
  Picture& a = PictureOf(state);
  cv::Mat out;
  for (auto _ : state) cv::blur(a.mat, out, cv::Size(size, size));
}
BENCHMARK_CAPTURE(Cv_Blur, 2, 4)->Name("Peer_BoxBlur_2")->Apply(Args);
BENCHMARK_CAPTURE(Cv_Blur, 8, 16)->Name("Peer_BoxBlur_8")->Apply(Args);

// The same work as ours: the red byte of each pixel taken out, its median
// found, and written to the three colour bytes of a 32-bit frame.
void Cv_Median(benchmark::State& state, int window) {
  Picture& a = PictureOf(state);
  Picture& b = DestinationOf(state);
  cv::Mat red, median;
  const int toColour[] = {0, 1, 0, 2, 0, 3};
  for (auto _ : state) {
    cv::extractChannel(a.mat, red, 1);
    cv::medianBlur(red, median, window);
    cv::mixChannels(&median, 1, &b.mat, 1, toColour, 3);
    benchmark::ClobberMemory();
  }
}
BENCHMARK_CAPTURE(Cv_Median, 2, 3)->Name("Peer_RedMedian_2")->Apply(Args);
BENCHMARK_CAPTURE(Cv_Median, 4, 5)->Name("Peer_RedMedian_4")->Apply(Args);
BENCHMARK_CAPTURE(Cv_Median, 14, 15)->Name("Peer_RedMedian_14")->Apply(Args);
BENCHMARK_CAPTURE(Cv_Median, 30, 31)->Name("Peer_RedMedian_30")->Apply(Args);

// The plain twins of the fast paths, for the gain in the same run.
void Plain_RedMedian(benchmark::State& state, int amount) {
  Picture& a = PictureOf(state);
  Picture& b = DestinationOf(state);
  for (auto _ : state) {
    RedMedianPlain(PassContext{a.view, b.view, amount, nullptr});
    benchmark::ClobberMemory();
  }
}
BENCHMARK_CAPTURE(Plain_RedMedian, 2, 2)->Name("Plain_RedMedian_2")->Apply(Args);
BENCHMARK_CAPTURE(Plain_RedMedian, 4, 4)->Name("Plain_RedMedian_4")->Apply(Args);
BENCHMARK_CAPTURE(Plain_RedMedian, 14, 14)->Name("Plain_RedMedian_14")->Apply(Args);
BENCHMARK_CAPTURE(Plain_RedMedian, 30, 30)->Name("Plain_RedMedian_30")->Apply(Args);

void Cv_Lut(benchmark::State& state) {
  Picture& a = PictureOf(state);
  cv::Mat table(1, 256, CV_8U), out;
  for (int i = 0; i < 256; ++i) table.at<uint8_t>(i) = uint8_t(255 - i);
  for (auto _ : state) cv::LUT(a.mat, table, out);
}
BENCHMARK(Cv_Lut)->Name("Peer_Invert")->Apply(Args);
BENCHMARK(Cv_Lut)->Name("Peer_Brightness")->Apply(Args);
BENCHMARK(Cv_Lut)->Name("Peer_Threshold")->Apply(Args);
BENCHMARK(Cv_Lut)->Name("Peer_Posterize")->Apply(Args);
BENCHMARK(Cv_Lut)->Name("Peer_RedOffset")->Apply(Args);
BENCHMARK(Cv_Lut)->Name("Peer_Contrast")->Apply(Args);
BENCHMARK(Cv_Lut)->Name("Peer_Saturation")->Apply(Args);

void Cv_Rotate(benchmark::State& state) {
  Picture& a = PictureOf(state);
  const cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(float(a.view.width / 2), float(a.view.height / 2)), 20, 1);
  cv::Mat out;
  for (auto _ : state) cv::warpAffine(a.mat, out, m, a.mat.size(), cv::INTER_NEAREST);
}
BENCHMARK(Cv_Rotate)->Name("Peer_Rotation")->Apply(Args);

void Cv_Flip(benchmark::State& state, int code) {
  Picture& a = PictureOf(state);
  cv::Mat out;
  for (auto _ : state) cv::flip(a.mat, out, code);
}
BENCHMARK_CAPTURE(Cv_Flip, h, 1)->Name("Peer_Mirror")->Apply(Args);
BENCHMARK_CAPTURE(Cv_Flip, v, 0)->Name("Peer_VerticalFlip")->Apply(Args);

// ---------------------------------------------------------------- analysis

void Ours_CountColor(benchmark::State& state) {
  Picture& a = PictureOf(state);
  const ColorTarget t{220, 40, 40, ClosenessThreshold(80)};
  const PixelRange all{0, 0, a.view.width, a.view.height};
  if (!SameAsTwin(state, "countcolor",
                  [&] { return CountClosePixels(a.view, t, all) == CountClosePixelsPlain(a.view, t, all); }))
    return state.SkipWithError(kDiffers);
  for (auto _ : state) benchmark::DoNotOptimize(CountClosePixels(a.view, t, all));
}
BENCHMARK(Ours_CountColor)->Apply(Args);

void Ours_CountChange(benchmark::State& state) {
  Picture& a = PictureOf(state);
  Picture& b = PictureOf(state, 1);
  const PixelRange all{0, 0, a.view.width, a.view.height};
  if (!SameAsTwin(state, "countchange", [&] {
        return CountChangedPixels(a.view, b.view, ChangeThreshold(10), all) ==
               CountChangedPixelsPlain(a.view, b.view, ChangeThreshold(10), all);
      }))
    return state.SkipWithError(kDiffers);
  for (auto _ : state) benchmark::DoNotOptimize(CountChangedPixels(a.view, b.view, ChangeThreshold(10), all));
}
BENCHMARK(Ours_CountChange)->Apply(Args);

// The peer's count: squared distance to a colour per pixel, thresholded.
void Cv_CountColor(benchmark::State& state) {
  Picture& a = PictureOf(state);
  cv::Mat diff, sq, sum, mask;
  for (auto _ : state) {
    cv::absdiff(a.mat, cv::Scalar(0, 220, 40, 40), diff);
    diff.convertTo(sq, CV_32F);
    cv::multiply(sq, sq, sq);
    cv::transform(sq, sum, cv::Matx14f(0, 1, 1, 1));
    cv::compare(sum, 85.0 * 85.0, mask, cv::CMP_LT);
    benchmark::DoNotOptimize(cv::countNonZero(mask));
  }
}
BENCHMARK(Cv_CountColor)->Name("Peer_CountColor")->Apply(Args);

// OpenCV's change mask of two frames: their squared colour distance per
// pixel against a limit, in six passes (difference, widening, squares,
// their sum, the comparison).
void ChangeMask(const cv::Mat& a, const cv::Mat& b, double limit, cv::Mat& diff, cv::Mat& sq, cv::Mat& sum, cv::Mat& mask) {
  cv::absdiff(a, b, diff);
  diff.convertTo(sq, CV_32F);
  cv::multiply(sq, sq, sq);
  cv::transform(sq, sum, cv::Matx14f(0, 1, 1, 1));
  cv::compare(sum, limit, mask, cv::CMP_GE);
}

// The peer's change count: both frames read, the squared colour distance
// of each pixel pair against the same limit, (T + 1) squared.
void Cv_CountChange(benchmark::State& state) {
  Picture& a = PictureOf(state);
  Picture& b = PictureOf(state, 1);
  const double limit = double(ChangeThreshold(10) + 1) * double(ChangeThreshold(10) + 1);
  cv::Mat diff, sq, sum, mask;
  for (auto _ : state) {
    ChangeMask(a.mat, b.mat, limit, diff, sq, sum, mask);
    benchmark::DoNotOptimize(cv::countNonZero(mask));
  }
}
BENCHMARK(Cv_CountChange)->Name("Peer_CountChange")->Apply(Args);

// TrackColorBlobs' search as the plug-in runs it: whole rows selected,
// checked once against every pixel tested by the closeness rule.
std::vector<std::vector<int>> ColorBlobs(BlobFinder& finder, const Picture& a, const ColorTarget& t, bool plain) {
  std::vector<std::vector<int>> rects;
  auto keep = [&](const BlobRect& b) { rects.push_back({b.left, b.top, b.right, b.bottom}); };
  const PixelRange all{0, 0, a.view.width, a.view.height};
  if (plain)
    finder.Find(all, 2, [&](int x, int y) { return IsCloseBySquareRoot(t, a.view.Pixel(x, y) + 1); }, keep);
  else
    finder.FindRows(
        all, 2, [&](int y, int left, int right, uint8_t* on) { SelectCloseRow(a.view.Pixel(left, y), right - left, t, on + left); },
        keep);
  return rects;
}

void Ours_Blobs(benchmark::State& state) {
  Picture& a = PictureOf(state);
  const ColorTarget t{220, 40, 40, ClosenessThreshold(80)};
  BlobFinder finder;
  if (!SameAsTwin(state, "blobs", [&] { return ColorBlobs(finder, a, t, false) == ColorBlobs(finder, a, t, true); }))
    return state.SkipWithError(kDiffers);
  for (auto _ : state) benchmark::DoNotOptimize(ColorBlobs(finder, a, t, false).size());
}
BENCHMARK(Ours_Blobs)->Apply(Args);

void Cv_Blobs(benchmark::State& state) {
  Picture& a = PictureOf(state);
  cv::Mat mask, labels, stats, centroids;
  for (auto _ : state) {
    cv::inRange(a.mat, cv::Scalar(0, 180, 0, 0), cv::Scalar(255, 255, 80, 80), mask);
    benchmark::DoNotOptimize(cv::connectedComponentsWithStats(mask, labels, stats, centroids));
  }
}
BENCHMARK(Cv_Blobs)->Name("Peer_Blobs")->Apply(Args);

// TrackChangeBlobs' search: change blobs of the live frame against the
// reference, each pixel's change weighed by its brightness; whole rows
// (ours) or pixel by pixel with the stated measure (the plain twin).
BlobFinder& BenchFinder() {
  static BlobFinder finder;
  return finder;
}
int ChangeBlobs(const Picture& a, const Picture& b, uint32_t threshold) {
  int n = 0;
  BenchFinder().FindRows(
      PixelRange{0, 0, a.view.width, a.view.height}, 9,
      [&](int y, int left, int right, uint8_t* on) {
        SelectBrightnessChanges(threshold, b.view.Pixel(left, y), a.view.Pixel(left, y), right - left, on + left);
      },
      [&](const BlobRect&) { ++n; });
  return n;
}
int PlainChangeBlobs(const Picture& a, const Picture& b, uint32_t threshold) {
  int n = 0;
  BenchFinder().Find(
      PixelRange{0, 0, a.view.width, a.view.height}, 9,
      [&](int x, int y) { return HasChangedForItsBrightnessPlain(threshold, b.view.Pixel(x, y) + 1, a.view.Pixel(x, y) + 1); },
      [&](const BlobRect&) { ++n; });
  return n;
}

void Ours_ChangeBlobs(benchmark::State& state) {
  Picture& a = PictureOf(state);
  Picture& b = PictureOf(state, 1);
  if (!SameAsTwin(state, "changeblobs", [&] { return ChangeBlobs(a, b, 20) == PlainChangeBlobs(a, b, 20); }))
    return state.SkipWithError(kDiffers);
  for (auto _ : state) benchmark::DoNotOptimize(ChangeBlobs(a, b, 20));
}
BENCHMARK(Ours_ChangeBlobs)->Apply(Args);

void Plain_ChangeBlobs(benchmark::State& state) {
  Picture& a = PictureOf(state);
  Picture& b = PictureOf(state, 1);
  for (auto _ : state) benchmark::DoNotOptimize(PlainChangeBlobs(a, b, 20));
}
BENCHMARK(Plain_ChangeBlobs)->Apply(Args);

// The peer: a change mask against one fixed limit, then its components.
void Cv_ChangeBlobs(benchmark::State& state) {
  Picture& a = PictureOf(state);
  Picture& b = PictureOf(state, 1);
  cv::Mat diff, sq, sum, mask, labels, stats, centroids;
  for (auto _ : state) {
    ChangeMask(a.mat, b.mat, 60.0 * 60.0, diff, sq, sum, mask);
    benchmark::DoNotOptimize(cv::connectedComponentsWithStats(mask, labels, stats, centroids));
  }
}
BENCHMARK(Cv_ChangeBlobs)->Name("Peer_ChangeBlobs")->Apply(Args);

void Ours_Follow(benchmark::State& state) {
  Picture& a = PictureOf(state);
  Picture& b = PictureOf(state, 1);
  const FrameRect frame{0, 0, a.view.height, a.view.width};
  if (!SameAsTwin(state, "follow", [&] {
        for (int p = 0; p < 10; ++p) {
          FrameRect pattern{100, 40 + 40 * p, 132, 72 + 40 * p}, search{68, 8 + 40 * p, 164, 104 + 40 * p};
          FrameRect pattern2 = pattern, search2 = search;
          const FollowAnswer fast = FollowArea(a.view, b.view, frame, &pattern, &search);
          const FollowAnswer plain = FollowAreaPlain(a.view, b.view, frame, &pattern2, &search2);
          if (fast.x != plain.x || fast.y != plain.y || fast.difference != plain.difference) return false;
        }
        return true;
      }))
    return state.SkipWithError(kDiffers);
  for (auto _ : state)
    for (int p = 0; p < 10; ++p) {
      FrameRect pattern{100, 40 + 40 * p, 132, 72 + 40 * p}, search{68, 8 + 40 * p, 164, 104 + 40 * p};
      benchmark::DoNotOptimize(FollowArea(a.view, b.view, frame, &pattern, &search));
    }
}
BENCHMARK(Ours_Follow)->Apply(Args);

// The peer doing the same coarse-then-fine search with matchTemplate:
// the 96 x 96 search area and the 32 x 32 pattern at half size (every
// second pixel) for the coarse best, then the full pattern over the 10 x 10
// positions around it. Its coarse pass tries every second position of
// the search area where ours tries every third.
void Fair_Follow(benchmark::State& state) {
  Picture& a = PictureOf(state);
  Picture& b = PictureOf(state, 1);
  cv::Mat area, patch, coarse, fine;
  for (auto _ : state)
    for (int p = 0; p < 10; ++p) {
      const cv::Rect searchRect(8 + 40 * p, 68, 96, 96);
      cv::resize(a.mat(searchRect), area, cv::Size(), 0.5, 0.5, cv::INTER_NEAREST);
      cv::resize(b.mat(cv::Rect(40 + 40 * p, 100, 32, 32)), patch, cv::Size(), 0.5, 0.5, cv::INTER_NEAREST);
      cv::matchTemplate(area, patch, coarse, cv::TM_SQDIFF);
      cv::Point best;
      cv::minMaxLoc(coarse, nullptr, nullptr, &best);
      const int x = std::clamp(searchRect.x + 2 * best.x - 5, 0, a.view.width - 41);
      const int y = std::clamp(searchRect.y + 2 * best.y - 5, 0, a.view.height - 41);
      cv::matchTemplate(a.mat(cv::Rect(x, y, 41, 41)), b.mat(cv::Rect(40 + 40 * p, 100, 32, 32)), fine, cv::TM_SQDIFF);
      cv::minMaxLoc(fine, nullptr, nullptr, &best);
      benchmark::DoNotOptimize(best);
    }
}
BENCHMARK(Fair_Follow)->Name("Fair_Follow")->Apply(Args);

void Cv_Follow(benchmark::State& state) {
  Picture& a = PictureOf(state);
  Picture& b = PictureOf(state, 1);
  cv::Mat result;
  for (auto _ : state)
    for (int p = 0; p < 10; ++p) {
      const cv::Mat area = a.mat(cv::Rect(8 + 40 * p, 68, 96, 96)), patch = b.mat(cv::Rect(40 + 40 * p, 100, 32, 32));
      cv::matchTemplate(area, patch, result, cv::TM_SQDIFF);
    }
}
BENCHMARK(Cv_Follow)->Name("Peer_Follow")->Apply(Args);

// Whether TrackColors gives its plain twin's records, on the threads set now.
bool SameTracks(const FrameView& f, int block, const std::vector<TrackTarget>& targets) {
  const auto fast = TrackColorsFast(f, block, targets), plain = TrackColorsPlain(f, block, targets);
  for (size_t i = 0; i < fast.size(); ++i)
    if (fast[i].delta != plain[i].delta || fast[i].x != plain[i].x || fast[i].y != plain[i].y ||
        fast[i].r != plain[i].r || fast[i].g != plain[i].g || fast[i].b != plain[i].b)
      return false;
  return true;
}

std::vector<TrackTarget> Targets(int n, const FrameView& f) {
  std::vector<TrackTarget> t;
  for (int i = 0; i < n; ++i)
    t.push_back({int32_t(i * 12), int32_t(255 - i * 9), int32_t(i * 5), FrameRect{0, 0, int16_t(f.height), int16_t(f.width)}});
  return t;
}

void Ours_TrackColors(benchmark::State& state) {
  Picture& a = PictureOf(state);
  const auto targets = Targets(20, a.view);
  if (!SameAsTwin(state, "trackcolors", [&] { return SameTracks(a.view, 8, targets); }))
    return state.SkipWithError(kDiffers);
  for (auto _ : state) benchmark::DoNotOptimize(TrackColorsFast(a.view, 8, targets));
}
BENCHMARK(Ours_TrackColors)->Apply(Args);

void Plain_TrackColors(benchmark::State& state) {
  Picture& a = PictureOf(state);
  const auto targets = Targets(20, a.view);
  for (auto _ : state) benchmark::DoNotOptimize(TrackColorsPlain(a.view, 8, targets));
}
BENCHMARK(Plain_TrackColors)->Apply(Args);

// The OpenCV peer: every block's mean by one box filter (each mean at its
// block's top-left corner, in single-precision floats), then for each
// colour the squared distances of all the corners (a difference, a square
// and one transform summing the channels) and the nearest by minMaxLoc.
void Cv_TrackColors(benchmark::State& state, int block) {
  Picture& a = PictureOf(state);
  const auto targets = Targets(20, a.view);
  const cv::Rect corners(0, 0, a.view.width - block, a.view.height - block);
  cv::Mat means, diff, sq, d2;
  for (auto _ : state) {
    cv::boxFilter(a.mat, means, CV_32F, cv::Size(block, block), cv::Point(0, 0), true, cv::BORDER_REPLICATE);
    const cv::Mat blocks = means(corners);
    for (const TrackTarget& t : targets) {
      cv::subtract(blocks, cv::Scalar(0, t.r, t.g, t.b), diff);
      cv::multiply(diff, diff, sq);
      cv::transform(sq, d2, cv::Matx14f(0, 1, 1, 1));
      double least;
      cv::Point at;
      cv::minMaxLoc(d2, &least, nullptr, &at);
      benchmark::DoNotOptimize(at);
    }
  }
}
BENCHMARK_CAPTURE(Cv_TrackColors, 8, 8)->Name("Peer_TrackColors")->Apply(Args);

// TrackColors by block size, on frames from 320 x 240 to full HD (the
// test scene, one thread), against its plain per-block sum.
void BlockArgs(benchmark::internal::Benchmark* b) {
  for (Size2 s : {Size2{320, 240}, Size2{640, 480}, Size2{1920, 1080}}) b->Args({s.w, s.h, 0});
  b->Unit(benchmark::kMicrosecond);
}
template <int Block>
void Ours_TrackColorsBlock(benchmark::State& state) {
  Picture& a = PictureOf(state);
  const auto targets = Targets(20, a.view);
  SetBanding(1, -1);
  if (SameAsTwin(state, "trackcolors" + std::to_string(Block), [&] { return SameTracks(a.view, Block, targets); }))
    for (auto _ : state) benchmark::DoNotOptimize(TrackColorsFast(a.view, Block, targets));
  else
    state.SkipWithError(kDiffers);
  SetBanding(0, -1);
}
template <int Block>
void Plain_TrackColorsBlock(benchmark::State& state) {
  Picture& a = PictureOf(state);
  const auto targets = Targets(20, a.view);
  for (auto _ : state) benchmark::DoNotOptimize(TrackColorsPlain(a.view, Block, targets));
}
BENCHMARK(Ours_TrackColorsBlock<4>)->Name("Ours_TrackColors_block4")->Apply(BlockArgs);
BENCHMARK(Ours_TrackColorsBlock<8>)->Name("Ours_TrackColors_block8")->Apply(BlockArgs);
BENCHMARK(Ours_TrackColorsBlock<16>)->Name("Ours_TrackColors_block16")->Apply(BlockArgs);
BENCHMARK(Plain_TrackColorsBlock<4>)->Name("Plain_TrackColors_block4")->Apply(BlockArgs);
BENCHMARK(Plain_TrackColorsBlock<8>)->Name("Plain_TrackColors_block8")->Apply(BlockArgs);
BENCHMARK(Plain_TrackColorsBlock<16>)->Name("Plain_TrackColors_block16")->Apply(BlockArgs);
BENCHMARK_CAPTURE(Cv_TrackColors, 4, 4)->Name("Peer_TrackColors_block4")->Apply(BlockArgs);
BENCHMARK_CAPTURE(Cv_TrackColors, 8, 8)->Name("Peer_TrackColors_block8")->Apply(BlockArgs);
BENCHMARK_CAPTURE(Cv_TrackColors, 16, 16)->Name("Peer_TrackColors_block16")->Apply(BlockArgs);

// ShowVideo as movies call it: the frame onto a stage of the player's
// pixel layout (blue first, so every pixel's bytes are reversed), at the
// same size and doubled.
host::Picture& StageSized(int w, int h) {
  static std::map<std::pair<int, int>, std::unique_ptr<host::Picture>> stages;
  auto& stage = stages[{w, h}];
  if (!stage) stage = std::make_unique<host::Picture>(w, h);
  return *stage;
}

// Whether each stage pixel holds the colour of the frame pixel its place
// maps onto, its bytes reversed: the rule of the blit, pixel by pixel.
bool StageShowsFrame(host::Picture& stage, const FrameView& frame, int scale) {
  for (int y = 0; y < stage.height(); ++y)
    for (int x = 0; x < stage.width(); ++x) {
      const unsigned char* from = frame.Pixel(x / scale, y / scale);
      const auto* to = reinterpret_cast<const unsigned char*>(stage.pixels() + size_t(y) * size_t(stage.width()) + size_t(x));
      if (to[0] != from[3] || to[1] != from[2] || to[2] != from[1]) return false;
    }
  return true;
}

void Ours_ShowVideo(benchmark::State& state, int scale) {
  Picture& a = PictureOf(state);
  host::Picture& stage = StageSized(scale * a.view.width, scale * a.view.height);
  HDC from = GetPortHDC(a.world), to = GetWindowDC(stage.window());
  if (!SameAsTwin(state, "showvideo" + std::to_string(scale), [&] {
        StretchBlt(to, 0, 0, scale * a.view.width, scale * a.view.height, from, 0, 0, a.view.width, a.view.height,
                   SRCCOPY);
        return StageShowsFrame(stage, a.view, scale);
      }))
    return state.SkipWithError(kDiffers);
  for (auto _ : state)
    StretchBlt(to, 0, 0, scale * a.view.width, scale * a.view.height, from, 0, 0, a.view.width, a.view.height, SRCCOPY);
}
BENCHMARK_CAPTURE(Ours_ShowVideo, same, 1)->Name("Ours_ShowVideoSameSize")->Apply(Args);
BENCHMARK_CAPTURE(Ours_ShowVideo, doubled, 2)->Name("Ours_ShowVideoDoubled")->Apply(Args);

// The peers: the bytes of every pixel reversed (what a same-size copy
// onto the stage is), and OpenCV's nearest-neighbour doubling.
void Cv_ReverseBytes(benchmark::State& state) {
  Picture& a = PictureOf(state);
  cv::Mat out(a.mat.size(), CV_8UC4);
  const int reversed[] = {0, 3, 1, 2, 2, 1, 3, 0};
  for (auto _ : state) {
    cv::mixChannels(&a.mat, 1, &out, 1, reversed, 4);
    benchmark::ClobberMemory();
  }
}
BENCHMARK(Cv_ReverseBytes)->Name("Peer_ShowVideoSameSize")->Apply(Args);

void Cv_Resize(benchmark::State& state) {
  Picture& a = PictureOf(state);
  cv::Mat out;
  for (auto _ : state) cv::resize(a.mat, out, cv::Size(), 2, 2, cv::INTER_NEAREST);
}
BENCHMARK(Cv_Resize)->Name("Peer_ShowVideoDoubled")->Apply(Args);

// ---------------------------------------------------------------- large frames on all cores

// Full HD frames of the test scene, ours on one thread and on four (the
// argument), OpenCV with its own default threading.
void LargeArgs(benchmark::internal::Benchmark* b) {
  for (int threads : {1, 4}) b->Args({1920, 1080, 0, threads});
  b->Unit(benchmark::kMicrosecond);
}
void PeerLargeArgs(benchmark::internal::Benchmark* b) {
  b->Args({1920, 1080, 0, 0});
  b->Unit(benchmark::kMicrosecond);
}

// Runs one of ours with the row bands on the argument's threads.
template <class Body>
void OnThreads(benchmark::State& state, Body body) {
  SetBanding(int(state.range(3)), -1);
  body();
  SetBanding(0, -1);
}

// With OpenCV's own threads, as it runs by default.
template <class Body>
void OnOpenCvThreads(Body body) {
  const int before = cv::getNumThreads();
  cv::setNumThreads(-1);
  body();
  cv::setNumThreads(before);
}

template <int Mode, int Amount>
void Large_Pass(benchmark::State& state) {
  Picture& a = PictureOf(state);
  Picture& b = DestinationOf(state);
  OnThreads(state, [&] {
    if (!PassGivesTwin(state, "large" + std::to_string(Mode) + "/" + std::to_string(state.range(3)), a, b, Mode, Amount))
      return state.SkipWithError(kDiffers);
    TimePasses(state, a, b, Mode, Amount);
  });
}
BENCHMARK(Large_Pass<1, 2>)->Name("Large_BoxBlur_2")->Apply(LargeArgs);
BENCHMARK(Large_Pass<24, 30>)->Name("Large_Contrast")->Apply(LargeArgs);
BENCHMARK(Large_Pass<25, 150>)->Name("Large_Saturation")->Apply(LargeArgs);
BENCHMARK(Large_Pass<30, 20>)->Name("Large_Rotation")->Apply(LargeArgs);

void Large_CountChange(benchmark::State& state) {
  Picture& a = PictureOf(state);
  Picture& b = PictureOf(state, 1);
  const PixelRange all{0, 0, a.view.width, a.view.height};
  OnThreads(state, [&] {
    if (!SameAsTwin(state, "largecountchange/" + std::to_string(state.range(3)), [&] {
          return CountChangedPixels(a.view, b.view, ChangeThreshold(10), all) ==
                 CountChangedPixelsPlain(a.view, b.view, ChangeThreshold(10), all);
        }))
      return state.SkipWithError(kDiffers);
    for (auto _ : state) benchmark::DoNotOptimize(CountChangedPixels(a.view, b.view, ChangeThreshold(10), all));
  });
}
BENCHMARK(Large_CountChange)->Apply(LargeArgs);

BENCHMARK(Large_Pass<12, 4>)->Name("Large_RedMedian_4")->Apply(LargeArgs);

void Large_TrackColors(benchmark::State& state) {
  Picture& a = PictureOf(state);
  const auto targets = Targets(20, a.view);
  OnThreads(state, [&] {
    if (!SameAsTwin(state, "largetrack/" + std::to_string(state.range(3)), [&] { return SameTracks(a.view, 8, targets); }))
      return state.SkipWithError(kDiffers);
    for (auto _ : state) benchmark::DoNotOptimize(TrackColorsFast(a.view, 8, targets));
  });
}
BENCHMARK(Large_TrackColors)->Apply(LargeArgs);

void Large_ChangeBlobs(benchmark::State& state) {
  Picture& a = PictureOf(state);
  Picture& b = PictureOf(state, 1);
  OnThreads(state, [&] {
    if (!SameAsTwin(state, "largeblobs/" + std::to_string(state.range(3)), [&] {
          const int banded = ChangeBlobs(a, b, 20);
          SetBanding(1, -1);  // the plain twin in one pass
          const int once = PlainChangeBlobs(a, b, 20);
          SetBanding(int(state.range(3)), -1);
          return banded == once;
        }))
      return state.SkipWithError(kDiffers);
    for (auto _ : state) benchmark::DoNotOptimize(ChangeBlobs(a, b, 20));
  });
}
BENCHMARK(Large_ChangeBlobs)->Apply(LargeArgs);

void LargePeer_RedMedian_4(benchmark::State& state) {
  Picture& a = PictureOf(state);
  Picture& b = DestinationOf(state);
  cv::Mat red, median;
  const int toColour[] = {0, 1, 0, 2, 0, 3};
  OnOpenCvThreads([&] {
    for (auto _ : state) {
      cv::extractChannel(a.mat, red, 1);
      cv::medianBlur(red, median, 5);
      cv::mixChannels(&median, 1, &b.mat, 1, toColour, 3);
      benchmark::ClobberMemory();
    }
  });
}
BENCHMARK(LargePeer_RedMedian_4)->Apply(PeerLargeArgs);

void LargePeer_ChangeBlobs(benchmark::State& state) {
  Picture& a = PictureOf(state);
  Picture& b = PictureOf(state, 1);
  cv::Mat diff, sq, sum, mask, labels, stats, centroids;
  OnOpenCvThreads([&] {
    for (auto _ : state) {
      ChangeMask(a.mat, b.mat, 60.0 * 60.0, diff, sq, sum, mask);
      benchmark::DoNotOptimize(cv::connectedComponentsWithStats(mask, labels, stats, centroids));
    }
  });
}
BENCHMARK(LargePeer_ChangeBlobs)->Apply(PeerLargeArgs);

void LargePeer_BoxBlur_2(benchmark::State& state) {
  Picture& a = PictureOf(state);
  cv::Mat out;
  OnOpenCvThreads([&] {
    for (auto _ : state) cv::blur(a.mat, out, cv::Size(4, 4));
  });
}
BENCHMARK(LargePeer_BoxBlur_2)->Apply(PeerLargeArgs);

void LargePeer_Rotation(benchmark::State& state) {
  Picture& a = PictureOf(state);
  const cv::Mat m = cv::getRotationMatrix2D(cv::Point2f(float(a.view.width / 2), float(a.view.height / 2)), 20, 1);
  cv::Mat out;
  OnOpenCvThreads([&] {
    for (auto _ : state) cv::warpAffine(a.mat, out, m, a.mat.size(), cv::INTER_NEAREST);
  });
}
BENCHMARK(LargePeer_Rotation)->Apply(PeerLargeArgs);

void LargePeer_Lut(benchmark::State& state) {
  Picture& a = PictureOf(state);
  cv::Mat table(1, 256, CV_8U), out;
  for (int i = 0; i < 256; ++i) table.at<uint8_t>(i) = uint8_t(255 - i);
  OnOpenCvThreads([&] {
    for (auto _ : state) cv::LUT(a.mat, table, out);
  });
}
BENCHMARK(LargePeer_Lut)->Name("LargePeer_Contrast")->Apply(PeerLargeArgs);
BENCHMARK(LargePeer_Lut)->Name("LargePeer_Saturation")->Apply(PeerLargeArgs);

void LargePeer_CountChange(benchmark::State& state) {
  Picture& a = PictureOf(state);
  Picture& b = PictureOf(state, 1);
  cv::Mat diff, sq, sum, mask;
  OnOpenCvThreads([&] {
    for (auto _ : state) {
      ChangeMask(a.mat, b.mat, 43.0 * 43.0, diff, sq, sum, mask);
      benchmark::DoNotOptimize(cv::countNonZero(mask));
    }
  });
}
BENCHMARK(LargePeer_CountChange)->Apply(PeerLargeArgs);

// ---------------------------------------------------------------- through the host

// An object of the built xtra on the test scene, as a movie holds it.
struct Movie {
  host::Host host;
  host::Picture stage{640, 480};
  std::shared_ptr<host::XtraLibrary> xtra;
  std::shared_ptr<host::XtraInstance> object;
  Movie() {
    kelvora::capture::SetCameraSearch(false);
    kelvora::capture::SetPacing(kelvora::capture::Pacing::kStep);
    kelvora::capture::SetSourceChoice({kelvora::capture::SourceChoice::kTestScene, ""});
    host.movie().stageWindow = stage.window();
    std::string why;
    xtra = host::XtraLibrary::Open(host, KELVORA_XTRA_PATH, &why);
    object = xtra->NewInstance(&why);
    object->Call(1, {int32_t(1), host::RectValue{0, 0, 640, 480}, int32_t(0)});
    object->Call(3, {});  // a first frame
  }
  host::Value Call(const char* method, const std::vector<host::Value>& args) {
    host::Value result;
    object->Call(method, args, &result);
    return result;
  }
};

Movie& TheMovie() {
  static Movie* movie = new Movie;
  return *movie;
}

// A whole headless movie frame: grab, a blur pass, four colours tracked,
// the change counted, the frame shown on the stage.
void Movie_Frame(benchmark::State& state) {
  Movie& m = TheMovie();
  const host::Value whole = host::RectValue{0, 0, 640, 480};
  const host::Value colours = host::MakeList({host::MakeList({int32_t(220), int32_t(40), int32_t(40), whole}),
                                              host::MakeList({int32_t(40), int32_t(200), int32_t(70), whole}),
                                              host::MakeList({int32_t(50), int32_t(70), int32_t(220), whole}),
                                              host::MakeList({int32_t(235), int32_t(215), int32_t(50), whole})});
  const host::Value blur = host::MakeList({host::MakeList({int32_t(1), int32_t(2)})});
  const host::Value change = host::MakeList({host::MakeList({int32_t(10), whole})});
  const host::Value show = host::MakeList({whole, whole});
  for (auto _ : state) {
    m.Call("GrabOneFrame", {});
    m.Call("Filter", {blur});
    m.Call("TrackColors", {int32_t(4), colours});
    m.Call("CountChangePixels", {change});
    m.Call("ShowVideo", {show});
  }
  state.counters["frames/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(Movie_Frame)->Unit(benchmark::kMicrosecond);

// The host's cost of large results: every colour of a full frame, and
// the points of most of it.
void Host_GetAllColors(benchmark::State& state) {
  Movie& m = TheMovie();
  for (auto _ : state) benchmark::DoNotOptimize(m.Call("GetAllColors", {host::RectValue{0, 0, 640, 480}}));
}
BENCHMARK(Host_GetAllColors)->Unit(benchmark::kMicrosecond);

void Host_SelectColorPixels(benchmark::State& state) {
  Movie& m = TheMovie();
  const host::Value most = host::MakeList(
      {host::MakeList({int32_t(120), int32_t(120), int32_t(128), int32_t(50), host::RectValue{0, 0, 640, 480}})});
  for (auto _ : state) benchmark::DoNotOptimize(m.Call("SelectColorPixels", {most}));
}
BENCHMARK(Host_SelectColorPixels)->Unit(benchmark::kMicrosecond);

// A camera's frames as a grab converts them: 30 frames of FFmpeg's test
// picture in a camera's pixel format (YUYV, YUV 4:2:0, Motion JPEG),
// written once by the ffmpeg command into a temporary file.
std::string CameraClip(const std::string& format, int w, int h) {
  const std::string codec = format == "mjpeg" ? "mjpeg -q:v 3 -pix_fmt yuvj422p" : "rawvideo -pix_fmt " + format;
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("kelvora-bench-" + format + "-" + std::to_string(w) + "x" + std::to_string(h) + ".nut"))
                               .string();
  if (!std::filesystem::exists(path)) {
    const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(w) + "x" +
                                std::to_string(h) + ":rate=30 -frames:v 30 -c:v " + codec + " " + path;
    if (std::system(command.c_str()) != 0) return "";
  }
  return path;
}

const char* const kCameraFormats[] = {"yuyv422", "yuv420p", "mjpeg"};

// The peer: the same frames decoded by libavcodec and converted by one
// plain sws_scale straight into the frame buffer.
class PeerCamera {
 public:
  explicit PeerCamera(const std::string& clip) {
    if (clip.empty() || avformat_open_input(&input_, clip.c_str(), nullptr, nullptr) < 0) return;
    avformat_find_stream_info(input_, nullptr);
    const AVCodec* decoder = avcodec_find_decoder(input_->streams[0]->codecpar->codec_id);
    codec_ = avcodec_alloc_context3(decoder);
    avcodec_parameters_to_context(codec_, input_->streams[0]->codecpar);
    codec_->thread_count = 1;
    if (avcodec_open2(codec_, decoder, nullptr) < 0) return;
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
  }
  ~PeerCamera() {
    sws_freeContext(scaler_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&codec_);
    avformat_close_input(&input_);
  }
  bool Opened() const { return frame_ != nullptr; }
  // Reads the next packet; false at the end of the clip.
  bool Read() { return av_read_frame(input_, packet_) >= 0; }
  // Back to the clip's start, its first packet read.
  void Rewind() {
    av_seek_frame(input_, 0, 0, AVSEEK_FLAG_BACKWARD);
    av_read_frame(input_, packet_);
  }
  // Decodes the packet read and converts its picture; false when the
  // decoder gave none for it.
  bool Draw(Picture& out) {
    avcodec_send_packet(codec_, packet_);
    av_packet_unref(packet_);
    if (avcodec_receive_frame(codec_, frame_) != 0) return false;
    scaler_ = sws_getCachedContext(scaler_, frame_->width, frame_->height, AVPixelFormat(frame_->format),
                                   out.view.width, out.view.height, AV_PIX_FMT_ARGB, SWS_BILINEAR, nullptr, nullptr,
                                   nullptr);
    uint8_t* planes[4] = {out.view.base, nullptr, nullptr, nullptr};
    int strides[4] = {int(out.view.rowBytes), 0, 0, 0};
    sws_scale(scaler_, frame_->data, frame_->linesize, 0, frame_->height, planes, strides);
    return true;
  }

 private:
  AVFormatContext* input_ = nullptr;
  AVCodecContext* codec_ = nullptr;
  AVPacket* packet_ = nullptr;
  AVFrame* frame_ = nullptr;
  SwsContext* scaler_ = nullptr;
};

// Whether the grab's first frames are the peer's, pixel for pixel (byte 0
// aside, which the grab leaves as the frame buffer had it).
bool GrabShowsPeersPixels(const std::string& clip, int w, int h) {
  std::string why;
  auto media = kelvora::capture::MediaSource::OpenFile(clip, &why);
  PeerCamera peer(clip);
  if (!media || !peer.Opened()) return false;
  Picture ours(w, h, false), theirs(w, h, false);
  for (int frame = 0; frame < 3; ++frame) {
    if (media->ReadNext() != kelvora::capture::MediaSource::Status::kFrame) return false;
    media->Draw(ours.view.base, ours.view.rowBytes, w, h);
    do {
      if (!peer.Read()) return false;
    } while (!peer.Draw(theirs));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        if (std::memcmp(ours.view.Pixel(x, y) + 1, theirs.view.Pixel(x, y) + 1, 3) != 0) return false;
  }
  return true;
}

// Ours: what a grab does with each camera frame, from the packet read to
// 32-bit pixels in the frame buffer (MediaSource::ReadNext and Draw).
void Ours_CameraGrab(benchmark::State& state, int format) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const std::string clip = CameraClip(kCameraFormats[format], w, h);
  std::string why;
  auto media = kelvora::capture::MediaSource::OpenFile(clip, &why);
  if (!media) return state.SkipWithError(("no clip: " + why).c_str());
  if (!SameAsTwin(state, std::string("camera-") + kCameraFormats[format], [&] { return GrabShowsPeersPixels(clip, w, h); }))
    return state.SkipWithError("differs from its peer's pixels");
  Picture out(w, h, false);
  for (auto _ : state) {
    if (media->ReadNext() != kelvora::capture::MediaSource::Status::kFrame) {
      state.PauseTiming();
      media = kelvora::capture::MediaSource::OpenFile(clip, &why);
      media->ReadNext();
      state.ResumeTiming();
    }
    media->Draw(out.view.base, out.view.rowBytes, w, h);
  }
}
void Peer_CameraGrab(benchmark::State& state, int format) {
  const int w = int(state.range(0)), h = int(state.range(1));
  PeerCamera peer(CameraClip(kCameraFormats[format], w, h));
  if (!peer.Opened()) return state.SkipWithError("no clip");
  Picture out(w, h, false);
  for (auto _ : state) {
    if (!peer.Read()) {
      state.PauseTiming();
      peer.Rewind();
      state.ResumeTiming();
    }
    peer.Draw(out);
  }
}
void CameraArgs(benchmark::internal::Benchmark* b) {
  for (Size2 s : kSizes) b->Args({s.w, s.h, 0});
  b->Unit(benchmark::kMicrosecond);
}
BENCHMARK_CAPTURE(Ours_CameraGrab, yuyv, 0)->Name("Ours_CameraYUYV")->Apply(CameraArgs);
BENCHMARK_CAPTURE(Ours_CameraGrab, yuv420, 1)->Name("Ours_CameraYUV420")->Apply(CameraArgs);
BENCHMARK_CAPTURE(Ours_CameraGrab, mjpeg, 2)->Name("Ours_CameraMJPEG")->Apply(CameraArgs);
BENCHMARK_CAPTURE(Peer_CameraGrab, yuyv, 0)->Name("Peer_CameraYUYV")->Apply(CameraArgs);
BENCHMARK_CAPTURE(Peer_CameraGrab, yuv420, 1)->Name("Peer_CameraYUV420")->Apply(CameraArgs);
BENCHMARK_CAPTURE(Peer_CameraGrab, mjpeg, 2)->Name("Peer_CameraMJPEG")->Apply(CameraArgs);

// Collects the runs to print the comparison table at the end.
class TableReporter : public benchmark::ConsoleReporter {
 public:
  // With repetitions, the table takes each routine's median.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      std::string name = r.benchmark_name();
      if (r.run_type == Run::RT_Aggregate) {
        if (r.aggregate_name != "median") continue;
        name.resize(name.size() - std::string("_median").size());
      }
      times[name] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

// Where a peer's work is not the same as ours, said in the table.
const std::map<std::string, const char*> kPeerDiffers = {
    {"Invert", "table on 4 bytes"},
    {"Brightness", "table on 4 bytes"},
    {"Threshold", "table, no gray"},
    {"Posterize", "table on 4 bytes"},
    {"RedOffset", "table on 4 bytes"},
    {"Contrast", "table on 4 bytes"},
    {"Saturation", "table, no mixing"},
    {"CountColor", "6 float passes"},
    {"CountChange", "6 float passes"},
    {"Blobs", "box colour test"},
    {"ChangeBlobs", "one fixed limit"},
    {"Follow", "every position"},
    {"TrackColors", "nearest block, floats"},
    {"TrackColors_block4", "nearest block, floats"},
    {"TrackColors_block8", "nearest block, floats"},
    {"TrackColors_block16", "nearest block, floats"},
    {"ShowVideoDoubled", "no byte reversal"},
};

}  // namespace

int main(int argc, char** argv) {
  cv::setNumThreads(1);
  benchmark::Initialize(&argc, argv);
  TableReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%-22s %-16s %12s %12s %8s %10s %12s %12s  %s\n", "routine", "frame", "ours (us)", "peer (us)", "ratio",
              "x memcpy", "plain (us)", "fair (us)", "peer differs");
  auto shown = [&](const std::string& key) {
    const auto it = reporter.times.find(key);
    return it == reporter.times.end() ? std::string("-") : std::to_string(int(it->second));
  };
  for (const auto& [name, ours] : reporter.times) {
    if (name.rfind("Ours_", 0) != 0) continue;
    const std::string rest = name.substr(5);  // Routine/W/H
    const std::string routine = rest.substr(0, rest.find('/'));
    const std::string frame = rest.substr(rest.find('/') + 1);  // W/H/content
    const auto peer = reporter.times.find("Peer_" + rest);
    const auto floor = reporter.times.find("Floor_Memcpy/" + frame);
    const std::string size = frame.substr(0, frame.rfind('/'));
    const std::string label = size + (frame.back() == '1' ? " random" : " scene");
    const auto differs = kPeerDiffers.find(routine);
    // Without the frame's memcpy row (a filter left it out) there is no ratio to show.
    char copies[16] = "-";
    if (floor != reporter.times.end()) std::snprintf(copies, sizeof copies, "%.1f", ours / floor->second);
    std::printf("%-22s %-16s %12.1f %12s %8s %10s %12s %12s  %s\n", routine.c_str(), label.c_str(), ours,
                shown("Peer_" + rest).c_str(),
                peer == reporter.times.end() ? "-" : (std::to_string(ours / peer->second).substr(0, 5)).c_str(),
                copies, shown("Plain_" + rest).c_str(),
                shown("Fair_" + rest).c_str(), differs == kPeerDiffers.end() ? "" : differs->second);
  }
  std::printf("\n%-22s %14s %14s %8s %14s %8s\n", "at 1920/1080", "1 thread (us)", "4 threads (us)", "speedup",
              "OpenCV (us)", "ratio");
  for (const auto& [name, one] : reporter.times) {
    if (name.rfind("Large_", 0) != 0 || name.size() < 2 || name.substr(name.size() - 2) != "/1") continue;
    const std::string routine = name.substr(6, name.find('/') - 6);
    const std::string frame = name.substr(name.find('/'), name.size() - name.find('/') - 2);  // /1920/1080/0
    const auto four = reporter.times.find("Large_" + routine + frame + "/4");
    const auto peer = reporter.times.find("LargePeer_" + routine + frame + "/0");
    const double f = four == reporter.times.end() ? 0 : four->second;
    std::printf("%-22s %14.1f %14.1f %8.2f %14s %8s\n", routine.c_str(), one, f, f > 0 ? one / f : 0.0,
                peer == reporter.times.end() ? "-" : std::to_string(int(peer->second)).c_str(),
                peer == reporter.times.end() || f == 0 ? "-" : std::to_string(f / peer->second).substr(0, 5).c_str());
  }
  for (const auto& [name, time] : reporter.times) {
    if (name == "Movie_Frame") std::printf("\nwhole movie frame at 640/480: %.0f us, %.0f frames per second\n", time, 1e6 / time);
    if (name.rfind("Host_", 0) == 0) std::printf("%-28s %10.0f us\n", name.c_str(), time);
  }
  benchmark::Shutdown();
  return 0;
}
