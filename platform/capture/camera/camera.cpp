// What a camera offers, read from its driver: its inputs, formats,
// sizes, rates and controls, and the listing `kelvora sources` shows.
#include "platform/capture/camera/camera.h"

#include "platform/capture/camera/camera_picture.h"
#include "platform/capture/camera/v4l2_ioctl.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <deque>
#include <set>
#include <sstream>

namespace kelvora::capture::camera {

namespace {

// Copies what the driver enumerates into a Description, then answers questions from that copy
// alone. Describe works on an open Device and fills inputs, then formats, then controls; each
// format passes through AddSizes, which asks Intervals for the rates of every size it lists.
// ChooseMode, Modes and Listing take only the finished Description, so they reflect the input and
// standard that were current when it was filled. A format without a known reading keeps an empty
// ffmpegName: ChooseMode and Modes pass over it, and Listing names it apart.
const char* ReadableName(uint32_t fourcc) {
  const FormatReading* r = FindReading(fourcc);
  return r ? r->name : "";
}

// A driver's text field may fill its whole array with no terminating zero, so the length is
// bounded by n.
std::string Text(const uint8_t* bytes, size_t n) {
  return std::string(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), n));
}

// Sizes a stepwise or continuous range offers for the default choice: its
// ends and the common sizes inside it, the television standards' among
// them. Any other size inside is taken when asked for.
void AddStepwiseSizes(const v4l2_frmsize_stepwise& s, std::vector<FrameSize>* sizes) {
  const std::pair<uint32_t, uint32_t> common[] = {{s.min_width, s.min_height}, {320, 240},   {640, 480},
                                                   {720, 480},                 {720, 576},   {1280, 720},
                                                   {1920, 1080},               {s.max_width, s.max_height}};
  // Either end of the range may equal a common size, such as a maximum of 1920x1080; the set keeps
  // it from being listed twice.
  std::set<std::pair<uint32_t, uint32_t>> seen;
  for (auto [w, h] : common) {
    if (w < s.min_width || w > s.max_width || h < s.min_height || h > s.max_height) continue;
    // Steps count from the minimum, not from zero. With a minimum width of 176 and a step of 32,
    // 640 is left out because 464 leaves a remainder of 16. The maximum is put to the same test.
    if (s.step_width > 1 && (w - s.min_width) % s.step_width) continue;
    if (s.step_height > 1 && (h - s.min_height) % s.step_height) continue;
    if (seen.insert({w, h}).second) sizes->push_back({int(w), int(h), {}});
  }
}

std::vector<Interval> Intervals(int fd, uint32_t type, uint32_t fourcc, int width, int height) {
  std::vector<Interval> out;
  v4l2_frmivalenum e{};
  e.pixel_format = fourcc;
  e.width = uint32_t(width);
  e.height = uint32_t(height);
  // The driver refuses the first index past its list, which ends the loop. A refusal at index 0
  // leaves the list empty for the fallback below.
  for (e.index = 0; Ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &e) == 0; ++e.index) {
    if (e.type == V4L2_FRMIVAL_TYPE_DISCRETE) {
      out.push_back({e.discrete.numerator, e.discrete.denominator});
      continue;
    }
    // A range: its slowest and fastest ends, and the common rates between.
    const auto& s = e.stepwise;
    // These are times per frame, so the longest interval is the slowest rate: a maximum of 1/5 s
    // and a minimum of 1/60 s give 5 to 60 fps. The strict comparisons below then add 15, 25 and
    // 30, while 60 comes in once, as the fast end.
    const Interval slow{s.max.numerator, s.max.denominator}, fast{s.min.numerator, s.min.denominator};
    out.push_back(slow);
    for (uint32_t rate : {15u, 25u, 30u, 60u})
      if (rate > slow.Rate() && rate < fast.Rate()) out.push_back({1, rate});
    out.push_back(fast);
    break;
  }
  if (out.empty()) {
    // No enumeration: the rate the device runs at now.
    v4l2_streamparm parm{};
    parm.type = type;
    // If this gives nothing either, the size keeps an empty rate list, and ChooseMode and Modes
    // then produce no mode from it.
    if (Ioctl(fd, VIDIOC_G_PARM, &parm) == 0 && parm.parm.capture.timeperframe.denominator)
      out.push_back({parm.parm.capture.timeperframe.numerator, parm.parm.capture.timeperframe.denominator});
  }
  // Slowest first, as FrameSize promises. The sort must come before unique, which drops only
  // neighbours: 1/30 and 2/60 merge, while 1001/30000 stays beside 1/30.
  std::sort(out.begin(), out.end(), [](const Interval& a, const Interval& b) { return a.Rate() < b.Rate(); });
  out.erase(std::unique(out.begin(), out.end(),
                        [](const Interval& a, const Interval& b) { return std::abs(a.Rate() - b.Rate()) < 1e-9; }),
            out.end());
  return out;
}

// Needs format->fourcc set beforehand, since the driver lists sizes per pixel format.
void AddSizes(int fd, uint32_t type, PixelFormat* format) {
  std::vector<FrameSize>& sizes = format->sizes;
  v4l2_frmsizeenum e{};
  e.pixel_format = format->fourcc;
  for (e.index = 0; Ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &e) == 0; ++e.index) {
    if (e.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
      sizes.push_back({int(e.discrete.width), int(e.discrete.height), {}});
    } else {
      const v4l2_frmsize_stepwise& r = e.stepwise;
      // A step of 0 is stored as 1, so that the range can be divided by its step and means every
      // size between its ends.
      format->ranges.push_back({int(r.min_width), int(r.max_width), int(std::max(r.step_width, 1u)),
                                int(r.min_height), int(r.max_height), int(std::max(r.step_height, 1u))});
      AddStepwiseSizes(r, &sizes);
      // One range entry describes all the sizes of the format, so there is no further index to ask
      // for.
      break;
    }
  }
  if (sizes.empty()) {
    // Inputs without a size list capture at the size the standard or the
    // signal sets.
    v4l2_format f{};
    // This reads the format now set on the device and takes only its size, whatever pixel format
    // is current.
    f.type = type;
    if (Ioctl(fd, VIDIOC_G_FMT, &f) == 0) {
      if (type == V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE)
        sizes.push_back({int(f.fmt.pix_mp.width), int(f.fmt.pix_mp.height), {}});
      else
        sizes.push_back({int(f.fmt.pix.width), int(f.fmt.pix.height), {}});
    }
  }
  // Done once the list is complete, so the sizes picked from a range and the fallback size get
  // their rates the same way as listed ones.
  for (FrameSize& s : sizes) s.intervals = Intervals(fd, type, format->fourcc, s.width, s.height);
  // Ordered by area, then width; the 64-bit product keeps large sizes from overflowing int.
  // ChooseMode relies on this order when it takes the last entry as the largest size, and Listing
  // when it compares tables entry by entry.
  std::sort(sizes.begin(), sizes.end(), [](const FrameSize& a, const FrameSize& b) {
    return int64_t(a.width) * a.height != int64_t(b.width) * b.height
               ? int64_t(a.width) * a.height < int64_t(b.width) * b.height
               : a.width < b.width;
  });
}

Control ReadControl(int fd, const v4l2_query_ext_ctrl& q) {
  Control c;
  c.id = q.id;
  c.type = q.type;
  c.name = Text(reinterpret_cast<const uint8_t*>(q.name), sizeof q.name);
  c.minimum = q.minimum;
  c.maximum = q.maximum;
  // FromScale divides by the step, so it is never left at 0.
  c.step = q.step ? int64_t(q.step) : 1;
  c.defaultValue = q.default_value;
  c.flags = q.flags;
  if (q.type == V4L2_CTRL_TYPE_MENU || q.type == V4L2_CTRL_TYPE_INTEGER_MENU) {
    // The limit of 256 entries bounds the ioctls made for a control that reports a huge range.
    for (int64_t i = q.minimum; i <= q.maximum && i - q.minimum < 256; ++i) {
      v4l2_querymenu m{};
      m.id = q.id;
      m.index = uint32_t(i);
      // Stays empty when the driver refuses an index, and is still added, so that menu[k] belongs
      // to the value minimum + k. With values 1 to 3 and 2 refused, the middle name is empty and 3
      // keeps its place.
      std::string name;
      if (Ioctl(fd, VIDIOC_QUERYMENU, &m) == 0)
        name = q.type == V4L2_CTRL_TYPE_MENU ? Text(m.name, sizeof m.name) : std::to_string(m.value);
      c.menu.push_back(name);
    }
  }
  return c;
}

// One percent of the wanted rate: 30 accepts 29.97, off by 0.03 where 0.3 is allowed, but 25 does
// not accept 24.
bool Within(double rate, double wanted) { return std::abs(rate - wanted) <= 0.01 * wanted; }

std::string RateText(double rate) {
  char text[32];
  // Whole rates print without decimals, others to three significant digits: 7.5 stays 7.5, 59.94
  // becomes 59.9 and 29.97 reads as 30.
  std::snprintf(text, sizeof text, std::abs(rate - std::round(rate)) < 1e-6 ? "%.0f" : "%.3g", rate);
  return text;
}

}  // namespace

// Both ends belong to the range and steps count from the minimum: from 160 in steps of 16, a width
// of 720 fits, but 700 leaves 12 over and does not.
bool SizeRange::Holds(int width, int height) const {
  return width >= minWidth && width <= maxWidth && height >= minHeight && height <= maxHeight &&
         (width - minWidth) % std::max(stepWidth, 1) == 0 && (height - minHeight) % std::max(stepHeight, 1) == 0;
}

bool Control::Settable() const {
  // One of these flags is enough to rule a control out. A write-only value cannot be read back, a
  // volatile one changes without being set, and a payload is more than a single number.
  if (flags & (V4L2_CTRL_FLAG_DISABLED | V4L2_CTRL_FLAG_READ_ONLY | V4L2_CTRL_FLAG_WRITE_ONLY |
               V4L2_CTRL_FLAG_VOLATILE | V4L2_CTRL_FLAG_HAS_PAYLOAD))
    return false;
  // The types whose value is one number; buttons, strings and class entries fall to the default.
  switch (type) {
    case V4L2_CTRL_TYPE_INTEGER:
    case V4L2_CTRL_TYPE_BOOLEAN:
    case V4L2_CTRL_TYPE_MENU:
    case V4L2_CTRL_TYPE_INTEGER_MENU:
    case V4L2_CTRL_TYPE_INTEGER64:
    case V4L2_CTRL_TYPE_BITMASK: return true;
    default: return false;
  }
}

std::string FourccText(uint32_t fourcc) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    // The first character sits in the lowest byte. Bytes outside printable ASCII become a question
    // mark, so the text can go into a message as it is.
    const char c = char((fourcc >> (8 * i)) & 0xff);
    s += c >= 32 && c < 127 ? c : '?';
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  // Bit 31 marks a big-endian format and spoils the fourth character, so the text is made afresh
  // with the bit cleared. The inner call also trims the padding: "Y16 " with the bit set gives
  // "Y16-BE". The recursion goes one level deep.
  if (fourcc & (1u << 31)) s = FourccText(fourcc & ~(1u << 31)) + "-BE";
  return s;
}

bool Identify(const std::string& device, Identity* out) {
  Device open(device);
  v4l2_capability cap{};
  // Any V4L2 device has an identity, whether or not it captures video. On failure *out keeps its
  // old value.
  if (!open.open() || Ioctl(open.fd(), VIDIOC_QUERYCAP, &cap) != 0) return false;
  *out = Identity{Text(cap.driver, sizeof cap.driver), Text(cap.card, sizeof cap.card),
                  Text(cap.bus_info, sizeof cap.bus_info)};
  return true;
}

bool Describe(const std::string& device, Description* out, std::string* error) {
  // Opened for this call only; the destructor closes the descriptor on return.
  Device open(device);
  return Describe(open, out, error);
}

bool Describe(Device& device, Description* out, std::string* error) {
  *out = Description{};
  // Filled in before the checks, so that after a failure the description holds the path and
  // defaults, with nothing left from an earlier call.
  out->device = device.path();
  if (!device.open()) {
    *error = device.error();
    return false;
  }
  const int fd = device.fd();
  v4l2_capability cap{};
  if (Ioctl(fd, VIDIOC_QUERYCAP, &cap) != 0) {
    *error = device.path() + ": not a V4L2 device (" + std::strerror(errno) + ")";
    return false;
  }
  // The capabilities field covers the whole physical device, which may have several nodes;
  // device_caps covers the node that was opened, but holds a value only when the flag says so.
  const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  if (!(caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE))) {
    *error = device.path() + ": not a video capture device";
    return false;
  }
  if (!(caps & V4L2_CAP_STREAMING)) {
    *error = device.path() + ": the device cannot stream frames";
    return false;
  }
  // A device that offers both interfaces is used through the single-planar one. The buffer type
  // derived from this must go with every format query below.
  out->multiplanar = !(caps & V4L2_CAP_VIDEO_CAPTURE);
  const uint32_t type = out->multiplanar ? V4L2_BUF_TYPE_VIDEO_CAPTURE_MPLANE : V4L2_BUF_TYPE_VIDEO_CAPTURE;
  out->card = Text(cap.card, sizeof cap.card);
  out->driver = Text(cap.driver, sizeof cap.driver);
  out->busInfo = Text(cap.bus_info, sizeof cap.bus_info);

  v4l2_input input{};
  for (input.index = 0; Ioctl(fd, VIDIOC_ENUMINPUT, &input) == 0; ++input.index)
    out->inputs.push_back({input.index, Text(input.name, sizeof input.name), input.std});
  int current = 0;
  // A refusal here, or for the standard below, is no failure: the input stays 0, and a standard of
  // 0 tells ChooseMode that no television size applies.
  if (Ioctl(fd, VIDIOC_G_INPUT, &current) == 0) out->input = uint32_t(current);
  v4l2_std_id standard = 0;
  if (Ioctl(fd, VIDIOC_G_STD, &standard) == 0) out->standard = standard;

  v4l2_fmtdesc f{};
  f.type = type;
  // Formats keep the driver's order, which ChooseMode falls back on when candidates are otherwise
  // equal.
  for (f.index = 0; Ioctl(fd, VIDIOC_ENUM_FMT, &f) == 0; ++f.index) {
    PixelFormat p;
    p.fourcc = f.pixelformat;
    p.description = Text(f.description, sizeof f.description);
    p.ffmpegName = ReadableName(f.pixelformat);
    p.compressed = (f.flags & V4L2_FMT_FLAG_COMPRESSED) != 0;
    AddSizes(fd, type, &p);
    out->formats.push_back(std::move(p));
  }

  v4l2_query_ext_ctrl q{};
  // With these flags the driver returns the next control after the given id, compound ones
  // included; no id beside them starts at the first.
  q.id = V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND;
  // A class's own entry comes before its controls, naming them as a group.
  std::string group;
  while (Ioctl(fd, VIDIOC_QUERY_EXT_CTRL, &q) == 0) {
    if (q.type == V4L2_CTRL_TYPE_CTRL_CLASS) {
      group = std::string(q.name, strnlen(q.name, sizeof q.name));
    } else {
      out->controls.push_back(ReadControl(fd, q));
      out->controls.back().group = group;
    }
    // The driver has replaced q.id with the id it found, without the flags. Unless they are put
    // back, the next query would return this same control again and the loop would not end.
    q.id |= V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND;
  }
  // Reached with an empty control or format list too; only the checks above make the call fail.
  return true;
}

bool ChooseMode(const Description& camera, int captureWidth, int captureHeight, const ModeRequest& request, Mode* out,
                std::string* error) {
  struct Candidate {
    const PixelFormat* format;
    const FrameSize* size;
    Interval interval;
  };
  // Every format, size and rate that meets the request, narrowed below by size, then rate, then
  // format. That order decides: at one size, a compressed format at 30 fps beats an uncompressed
  // one at 10.
  std::vector<Candidate> all;
  // Candidates hold pointers to these sizes, and a deque leaves its elements in place when it
  // grows at the end.
  std::deque<FrameSize> inRanges;  // asked-for sizes that only a range offers
  for (const PixelFormat& f : camera.formats) {
    if (f.ffmpegName.empty()) continue;
    // The request may name a format by its FFmpeg name or by its fourcc text.
    if (!request.format.empty() && request.format != f.ffmpegName && request.format != FourccText(f.fourcc)) continue;
    auto add = [&](const FrameSize& s) {
      for (const Interval& i : s.intervals)
        if (!request.rate || Within(i.Rate(), request.rate)) all.push_back({&f, &s, i});
    };
    bool listed = false;
    for (const FrameSize& s : f.sizes) {
      // A width of 0 means no size was asked for; likewise a rate of 0 and an empty format leave
      // those open.
      if (request.width && (s.width != request.width || s.height != request.height)) continue;
      listed = true;
      add(s);
    }
    // Ranges are tried only when the size is not listed, so it does not enter twice. The rates
    // borrowed are those of the largest listed size.
    if (request.width && !listed && !f.sizes.empty())
      for (const SizeRange& r : f.ranges)
        if (r.Holds(request.width, request.height)) {
          // A range's rates are those of its sizes the driver was asked about.
          inRanges.push_back({request.width, request.height, f.sizes.back().intervals});
          add(inRanges.back());
          break;
        }
  }
  if (all.empty()) {
    std::string asked;
    if (request.width) asked += " " + std::to_string(request.width) + "x" + std::to_string(request.height);
    if (request.rate) asked += " at " + RateText(request.rate) + " fps";
    if (!request.format.empty()) asked += " in " + request.format;
    *error = camera.device + " (" + camera.card + ") has no mode" + (asked.empty() ? " that can be read" : asked) +
             "; it offers:\n" + Listing(camera);
    return false;
  }
  // The size: an analogue input's standard's, else the smallest that
  // covers the capture, else the largest.
  auto area = [](const Candidate& c) { return int64_t(c.size->width) * c.size->height; };
  auto covers = [&](const Candidate& c) { return c.size->width >= captureWidth && c.size->height >= captureHeight; };
  const bool anyCovers = std::any_of(all.begin(), all.end(), covers);
  const Candidate* best = nullptr;
  // A requested size has already filtered the candidates, so this cannot override it. If none is
  // 720 wide at the standard's height, best stays null and the area rule below decides.
  if (camera.standard != 0) {
    const int standardHeight = (camera.standard & V4L2_STD_525_60) ? 480 : 576;
    for (const Candidate& c : all)
      if (!best && c.size->width == 720 && c.size->height == standardHeight) best = &c;
  }
  const bool byStandard = best != nullptr;
  for (const Candidate& c : all) {
    if (byStandard) break;
    if (anyCovers && !covers(c)) continue;
    // For a 600x400 capture with 320x240, 640x480 and 1280x720 on offer, 640x480 wins as the
    // smaller of the two that cover it; for 4000x3000 none covers, so 1280x720 does. Ties keep the
    // earlier candidate.
    if (!best || (anyCovers ? area(c) < area(*best) : area(c) > area(*best))) best = &c;
  }
  // Copied out before erasing, because best points into the vector whose elements are about to
  // move.
  const int width = best->size->width, height = best->size->height;
  std::erase_if(all, [&](const Candidate& c) { return c.size->width != width || c.size->height != height; });
  // The rate: the highest up to 60 frames per second, else the slowest above.
  constexpr double kMostRate = 60.0 + 1e-6;
  double rate = 0;
  for (const Candidate& c : all)
    if (c.interval.Rate() <= kMostRate) rate = std::max(rate, c.interval.Rate());
  // Nothing runs at 60 or below: of 90 and 120 fps, 90 is taken.
  if (rate == 0) {
    rate = all.front().interval.Rate();
    for (const Candidate& c : all) rate = std::min(rate, c.interval.Rate());
  }
  std::erase_if(all, [&](const Candidate& c) { return std::abs(c.interval.Rate() - rate) > 1e-9; });
  // The format: one that needs no decoding, else the driver's first.
  auto chosen = std::find_if(all.begin(), all.end(), [](const Candidate& c) { return !c.format->compressed; });
  // The list cannot be empty here, since the chosen size and rate each came from one of its own
  // entries.
  if (chosen == all.end()) chosen = all.begin();
  *out = Mode{chosen->format->fourcc, chosen->format->ffmpegName, width, height, chosen->interval};
  return true;
}

// Sizes that only a range admits are not listed here, so ChooseMode can return a mode that is
// missing from this list.
std::vector<Mode> Modes(const Description& camera) {
  std::vector<Mode> modes;
  for (const PixelFormat& f : camera.formats) {
    if (f.ffmpegName.empty()) continue;
    for (const FrameSize& s : f.sizes)
      for (const Interval& i : s.intervals) modes.push_back({f.fourcc, f.ffmpegName, s.width, s.height, i});
  }
  return modes;
}

std::string DescribeMode(const Mode& mode) {
  return std::to_string(mode.width) + "x" + std::to_string(mode.height) + " at " + RateText(mode.interval.Rate()) +
         " fps, " + mode.ffmpegName;
}

std::string Listing(const Description& camera) {
  std::ostringstream out;
  for (const Input& i : camera.inputs) {
    out << "    input " << i.index << ": " << i.name << (i.index == camera.input ? " (current)" : "");
    if (i.standards) {
      out << ", standards";
      // Standards are bit sets, and one shared bit is enough to print the name.
      if (i.standards & V4L2_STD_NTSC) out << " NTSC";
      if (i.standards & V4L2_STD_PAL) out << " PAL";
      if (i.standards & V4L2_STD_SECAM) out << " SECAM";
    }
    out << "\n";
  }
  // Formats that offer the same sizes and rates share one table.
  auto sameTable = [](const PixelFormat& a, const PixelFormat& b) {
    if (a.sizes.size() != b.sizes.size() || a.ranges != b.ranges) return false;
    for (size_t i = 0; i < a.sizes.size(); ++i) {
      const FrameSize &x = a.sizes[i], &y = b.sizes[i];
      if (x.width != y.width || x.height != y.height || x.intervals.size() != y.intervals.size()) return false;
      // Rates are compared by value, so 1/30 in one format matches 2/60 in another.
      for (size_t k = 0; k < x.intervals.size(); ++k)
        if (std::abs(x.intervals[k].Rate() - y.intervals[k].Rate()) > 1e-9) return false;
    }
    return true;
  };
  std::vector<const PixelFormat*> readable;
  std::string unreadable;
  for (const PixelFormat& f : camera.formats) {
    if (!f.ffmpegName.empty()) {
      readable.push_back(&f);
      continue;
    }
    if (!unreadable.empty()) unreadable += ' ';
    unreadable += FourccText(f.fourcc);
  }
  std::vector<bool> shown(readable.size(), false);
  for (size_t i = 0; i < readable.size(); ++i) {
    if (shown[i]) continue;
    out << "    --input-format";
    // Starts at i itself, so the format heads its own group and is marked as shown. If the first
    // and third of three formats match, they share a heading and the second follows with its own
    // table.
    for (size_t j = i; j < readable.size(); ++j)
      if (!shown[j] && sameTable(*readable[i], *readable[j])) {
        shown[j] = true;
        out << " " << readable[j]->ffmpegName << " (" << FourccText(readable[j]->fourcc) << ")";
      }
    out << "\n";
    for (const FrameSize& s : readable[i]->sizes) {
      out << "      --video-size " << s.width << "x" << s.height << " --framerate";
      // Runs backwards to print the fastest rate first; testing before the decrement keeps the
      // unsigned index from wrapping.
      for (size_t k = s.intervals.size(); k-- > 0;) out << " " << RateText(s.intervals[k].Rate());
      out << "\n";
    }
    for (const SizeRange& r : readable[i]->ranges) {
      out << "      --video-size any from " << r.minWidth << "x" << r.minHeight << " to " << r.maxWidth << "x"
          << r.maxHeight;
      if (r.stepWidth > 1 || r.stepHeight > 1) out << " in steps of " << r.stepWidth << "x" << r.stepHeight;
      out << "\n";
    }
  }
  if (!unreadable.empty()) out << "    formats that cannot be read: " << unreadable << "\n";
  return out.str();
}

}  // namespace kelvora::capture::camera

namespace kelvora::capture {

bool DescribeCamera(const std::string& device, std::string* card, std::string* listing, std::string* problem) {
  camera::Description description;
  // On failure only *problem is written, and the card and listing keep what they held.
  if (!camera::Describe(device, &description, problem)) return false;
  *card = description.card;
  *listing = camera::Listing(description);
  return true;
}

}  // namespace kelvora::capture
