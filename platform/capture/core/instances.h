// The open component instances: each kind (grabber, video channel, sound
// channel, digitizer) is a type of its own in a table of its own, and a
// handle names one instance of one kind. Internal to the platform.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/capture/capture_platform.h"
#include "platform/capture/core/digitizer_source.h"
#include "platform/capture/core/picture_controls.h"
#include "platform/capture/media/recorder.h"

namespace kelvora::capture {

// A grabber: its port, its channels, and the movie file it records.
struct Grabber {
  bool initialized = false;
  CGrafPtr port = nullptr;
  std::vector<uintptr_t> channels;
  bool previewing = false;
  bool paused = false;
  std::string output;  // the movie file of SGSetDataOutput
  std::unique_ptr<MovieRecorder> recorder;
  std::chrono::steady_clock::time_point recordStart;
  int64_t framesRecorded = 0;
  double lastFrameAt = 0;  // seconds into the recording
  double firstFrameTime = 0;  // a stamped source's time at the recording's start
  double recordRate = 30;  // the recording video channel's frames per second
  unsigned long maxRecordTicks = 0;  // a timed recording's length; 0 until stopped
};

// A video channel: its settings and the digitizer it owns.
struct VideoChannel {
  uintptr_t grabber = 0;
  long usage = 0;
  Fixed frameRate = 30 << 16;
  Rect bounds{0, 0, 0, 0};
  uintptr_t digitizer = 0;
  // Why the channel has no digitizer yet: its own choice, a camera, was
  // taken by another channel when it was made (the movie may still choose
  // another source for it).
  std::string unavailable;
  CompressionSettings compression{32, DefaultCompressor(), codecNormalQuality, 0, 0};
};

// A sound channel: its usage, volume and the format it records in.
struct SoundChannel {
  uintptr_t grabber = 0;
  long usage = 0;
  ShortFixed volume = 0x0100;
  SoundFormat format;
};

// A digitizer: its component, its source and controls, and the last
// picture it drew.
struct Digitizer {
  size_t component = 0;
  std::unique_ptr<DigitizerSource> source;
  PictureControls controls;
  bool failing = false;  // reported already
  // A new channel's own choice is opened when first used, so that a
  // movie choosing another source never opens or starts this one.
  bool pending = false;
  std::vector<unsigned char> frame;  // the picture at the channel's bounds size
};

// The tables. Handles are numbers from one count, never reused, so a
// handle of one kind is never found in another kind's table.
class InstanceTable {
 public:
  template <class Kind>
  using Table = std::map<uintptr_t, Kind>;

  // The live instance of the kind a handle names; null for any other.
  template <class Kind>
  Kind* Find(uintptr_t id) {
    Table<Kind>& table = All<Kind>();
    auto it = table.find(id);
    return it != table.end() ? &it->second : nullptr;
  }
  template <class Kind>
  Kind* Find(const void* handle) {
    return Find<Kind>(reinterpret_cast<uintptr_t>(handle));
  }
  template <class Kind>
  uintptr_t Add(Kind instance) {
    const uintptr_t id = next_++;
    All<Kind>().emplace(id, std::move(instance));
    return id;
  }
  template <class Kind>
  Table<Kind>& All() {
    return std::get<Table<Kind>>(tables_);
  }
  // Closes the instance of whichever kind a handle names.
  void Erase(uintptr_t id) {
    std::apply([id](auto&... table) { (table.erase(id), ...); }, tables_);
  }
  size_t Count() const {
    return std::apply([](const auto&... table) { return (table.size() + ...); }, tables_);
  }

 private:
  uintptr_t next_ = 1;
  std::tuple<Table<Grabber>, Table<VideoChannel>, Table<SoundChannel>, Table<Digitizer>> tables_;
};

// Runs fn on the instance of the kind the handle names; otherwise the
// call answers badComponentInstance and nothing happens.
template <class Kind, class Fn>
ComponentResult With(InstanceTable& instances, const void* handle, Fn fn) {
  Kind* i = instances.Find<Kind>(handle);
  return i ? fn(*i) : ComponentResult(badComponentInstance);
}

// A digitizer instance of the component; 0 (the reason told to the host)
// when its source cannot be used, such as a camera that is not there.
uintptr_t OpenDigitizer(size_t component);
// The same, made without opening its source: ChannelDigitizer opens it
// when the channel first uses it.
uintptr_t PendingDigitizer(size_t component);
// The channel's digitizer, its source opened and checked when pending;
// null when it has none, or when its source cannot be used (then the
// channel's `unavailable` says why).
Digitizer* ChannelDigitizer(VideoChannel& channel);
// Disposes of a channel and the digitizer a video channel owns.
void DisposeChannel(uintptr_t id);

// The digitizer's picture rows: whole 64-byte lines, which sources may
// draw whole vectors into, where the row length fits a pixel map's.
long StagingRowBytes(int width);
// Draws the digitizer's frame into the channel's bounds of the port; the
// new frame is left in *frame (StagingRowBytes a row) when there is one.
OSErr DeliverFrame(VideoChannel& channel, CGrafPtr port, const std::vector<unsigned char>** frame);

// The grabber's video channel that records.
VideoChannel* RecordingChannel(Grabber& grabber);
// Finishes the grabber's movie file, if it is writing one.
void FinishRecording(Grabber& grabber);

// The path a file specification names.
std::string PathOf(const FSSpec& spec);

}  // namespace kelvora::capture
