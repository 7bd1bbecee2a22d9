// What the capture platform's units share: the host's settings, the
// component registry and the table of open instances (grabbers, their
// channels and digitizers). Internal to the platform.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/capture/capture_host.h"
#include "platform/capture/capture_platform.h"
#include "platform/capture/digitizer_source.h"
#include "platform/capture/fault_injection.h"
#include "platform/capture/picture_controls.h"
#include "platform/capture/recorder.h"

struct UserDataRecord {
  std::vector<uint8_t> bytes;
};

namespace kelvora::capture {

// The host's settings (capture_host.h).
extern SourceChoice gChoice;
extern std::string gMovieFile;
extern Pacing gPacing;
extern bool gCameraSearch;
extern bool gMovieFileEnded;
extern bool gMovieFileLoops;
extern bool gRecordingFailed;  // a started recording failed during the run
extern void (*gSysBeepHandler)(int16_t);

// Tells the host's problem handler, or stderr without one.
void ReportProblem(const std::string& message);
double SecondsSince(std::chrono::steady_clock::time_point start);
// Whether a test has turned the fault on.
bool Faulty(Fault f);

// ---------------------------------------------------------------- the component registry

struct ComponentEntry {
  OSType type;
  enum Kind { kGrabber, kTestScene, kCamera, kMovieFile } kind;
  std::string name;
  std::string path;
};

// The grabber, the test scene, the cameras and the movie file, in the
// order FindNextComponent finds them; found again after a setting changes.
const std::vector<ComponentEntry>& Components();
Component HandleOf(size_t index);
const ComponentEntry* EntryOf(Component c);
// The digitizer the grabber takes for a new video channel.
size_t OwnChoiceIndex();

// ---------------------------------------------------------------- the instance table

// What a grabber holds: its port, its channels, and the movie file it
// records.
struct GrabberPart {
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
// What a video or sound channel holds: its settings and its digitizer.
struct ChannelPart {
  uintptr_t grabber = 0;
  long usage = 0;
  Fixed frameRate = 0;
  Rect bounds{0, 0, 0, 0};
  ShortFixed volume = 0x0100;
  uintptr_t digitizer = 0;
  CompressionSettings compression{32, DefaultCompressor(), codecNormalQuality, 0, 0};
};
// What a digitizer holds: its component, its source and controls, and
// the last picture it drew.
struct DigitizerPart {
  size_t component = 0;
  std::unique_ptr<DigitizerSource> source;
  PictureControls controls;
  bool failing = false;  // reported already
  std::vector<unsigned char> frame;  // the picture at the channel's bounds size
};
// An open component instance; its kind says which part is in use.
struct Instance : GrabberPart, ChannelPart, DigitizerPart {
  enum Kind { kGrabber, kVideoChannel, kSoundChannel, kDigitizer } kind;
};

extern std::map<uintptr_t, Instance> gInstances;

Instance* Find(ComponentInstance handle, Instance::Kind kind);
Instance* FindId(uintptr_t id, Instance::Kind kind);
// Runs fn on the instance when it is live and of the kind; otherwise the
// call answers badComponentInstance and nothing happens.
template <class Fn>
ComponentResult With(ComponentInstance handle, Instance::Kind kind, Fn fn) {
  Instance* i = Find(handle, kind);
  return i ? fn(*i) : ComponentResult(badComponentInstance);
}
uintptr_t NewInstance(Instance::Kind kind);
// A digitizer instance of the component; 0 (the reason told to the host)
// when its source cannot be used, such as a camera that is not there.
uintptr_t OpenDigitizer(size_t component);
// Disposes of a channel and the digitizer it owns.
void DisposeChannel(uintptr_t id);

// The digitizer's picture rows: whole 64-byte lines, which sources may
// draw whole vectors into, where the row length fits a pixel map's.
long StagingRowBytes(int width);
// Draws the digitizer's frame into the channel's bounds of the port; the
// new frame is left in *frame (StagingRowBytes a row) when there is one.
OSErr DeliverFrame(Instance& channel, CGrafPtr port, const std::vector<unsigned char>** frame);

// The grabber's video channel that records.
Instance* RecordingChannel(Instance& grabber);
// Finishes the grabber's movie file, if it is writing one.
void FinishRecording(Instance& grabber);

// The path a file specification names.
std::string PathOf(const FSSpec& spec);

}  // namespace kelvora::capture
