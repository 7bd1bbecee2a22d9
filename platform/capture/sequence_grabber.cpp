// Components, the sequence grabber, its channels and the digitizers.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "platform/capture/capture_platform.h"
#include "platform/capture/capture_host.h"
#include "platform/capture/fault_injection.h"
#include "platform/capture/digitizer_source.h"
#include "platform/capture/media_source.h"
#include "platform/capture/picture_controls.h"
#include "platform/capture/recorder.h"
#include "platform/capture/test_scene.h"

namespace kvcapture {
namespace {

// ---------------------------------------------------------------- settings

SourceChoice gChoice;
std::string gMovieFile;
Pacing gPacing = Pacing::kRealTime;
// When off, FindCameras is not run, and the automatic choice takes the test scene without
// reporting a missing camera.
bool gCameraSearch = true;
camera::ModeRequest gCameraMode;
// Keeps the missing camera from being reported at every new channel: OwnChoiceIndex sets it with
// the first report, and it stays set.
bool gSaidNoCamera = false;
void (*gProblemHandler)(const std::string&) = nullptr;
// Set by MovieFileSource when the file runs out and is not begun again; SetMovieFile clears it.
bool gMovieFileEnded = false;
bool gMovieFileLoops = false;
std::map<Fault, bool> gFaults;
// Calls left until the injected failure, counted down by CallFails; 0 means none is due.
int gFailCountdown = 0;
bool gFailureInjected = false;
int gStartDepth = 0;
int gMoviesDepth = 0;
void (*gSysBeepHandler)(int16_t) = nullptr;

// A fault that was never set counts as off.
bool Faulty(Fault f) {
  auto it = gFaults.find(f);
  return it != gFaults.end() && it->second;
}

// Goes to the host's handler when there is one, otherwise to stderr, so a problem is told even in
// a host that set no handler.
void ReportProblem(const std::string& message) {
  if (gProblemHandler)
    gProblemHandler(message);
  else
    std::fprintf(stderr, "kelvora: %s\n", message.c_str());
}

// Measured on the steady clock, so setting the system's time does not move frames or a recording's
// end.
double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ---------------------------------------------------------------- components

struct ComponentEntry {
  OSType type;
  enum Kind { kGrabber, kTestScene, kCamera, kMovieFile } kind;
  std::string name;
  std::string path;
};

std::vector<ComponentEntry> gComponents;
// Cleared by the setters that change what the list holds; the next Components() call then builds
// it again.
bool gComponentsKnown = false;

// Lists the video nodes under /dev that can capture. Each candidate is opened and asked, since a
// name alone does not tell a camera from an output or metadata node. Nodes that refuse to open are
// passed over without a report.
std::vector<std::string> FindCameras() {
  std::vector<std::string> cameras;
  std::error_code ec;
  for (const auto& item : std::filesystem::directory_iterator("/dev", ec)) {
    const std::string name = item.path().filename().string();
    if (name.rfind("video", 0) == 0) cameras.push_back(item.path().string());
  }
  std::sort(cameras.begin(), cameras.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;  // video2 before video10
  });
  std::vector<std::string> capture;
  for (const std::string& path : cameras) {
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
    if (fd < 0) continue;
    v4l2_capability cap{};
    if (ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
      // Where the driver fills device_caps, those bits speak for this node alone, while
      // capabilities covers all nodes of the device together. Using the latter would list a
      // camera's metadata node as a second camera.
      const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
      if (caps & V4L2_CAP_VIDEO_CAPTURE) capture.push_back(path);
    }
    close(fd);
  }
  return capture;
}

// Returns the cached list, building it when a setter has marked it stale. The reference stays
// good, but the entries under it are replaced by a rebuild, so pointers to entries must not be
// kept across a change of the host's settings.
const std::vector<ComponentEntry>& Components() {
  if (!gComponentsKnown) {
    gComponents.clear();
    gComponents.push_back({SeqGrabComponentType, ComponentEntry::kGrabber, "Sequence Grabber", ""});
    gComponents.push_back({videoDigitizerComponentType, ComponentEntry::kTestScene, "Test scene", ""});
    std::vector<std::string> cameras;
    if (gCameraSearch) cameras = FindCameras();
    // The camera the host names is listed even when it is not there now:
    // opening it then says why, instead of another source standing in.
    if (gChoice.kind == SourceChoice::kCamera &&
        std::find(cameras.begin(), cameras.end(), gChoice.camera) == cameras.end())
      cameras.push_back(gChoice.camera);
    for (const std::string& camera : cameras)
      gComponents.push_back({videoDigitizerComponentType, ComponentEntry::kCamera, "Camera " + camera, camera});
    if (!gMovieFile.empty())
      gComponents.push_back(
          {videoDigitizerComponentType, ComponentEntry::kMovieFile, "Movie file " + gMovieFile, gMovieFile});
    gComponentsKnown = true;
  }
  return gComponents;
}

// Adds one so that entry 0, the grabber, does not become a null handle. EntryOf takes the one away
// again.
Component HandleOf(size_t index) { return reinterpret_cast<Component>(index + 1); }
// Null for handle 0 and for one past the end of the list. With three entries, handles 1 to 3 are
// accepted.
const ComponentEntry* EntryOf(Component c) {
  const auto index = reinterpret_cast<uintptr_t>(c);
  const auto& all = Components();
  return index >= 1 && index <= all.size() ? &all[index - 1] : nullptr;
}

// The digitizer the grabber takes for a new video channel.
size_t OwnChoiceIndex() {
  const auto& all = Components();
  // First entry of the kind, with the path compared only when one is given; -1 when there is none.
  auto find = [&](ComponentEntry::Kind kind, const std::string& path) -> long {
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i].kind == kind && (path.empty() || all[i].path == path)) return long(i);
    return -1;
  };
  long index = -1;
  switch (gChoice.kind) {
    case SourceChoice::kTestScene: index = find(ComponentEntry::kTestScene, ""); break;
    case SourceChoice::kMovieFile: index = find(ComponentEntry::kMovieFile, ""); break;
    case SourceChoice::kCamera: index = find(ComponentEntry::kCamera, gChoice.camera); break;
    case SourceChoice::kAutomatic:
      index = find(ComponentEntry::kCamera, "");
      if (index < 0 && gCameraSearch && !gSaidNoCamera) {
        gSaidNoCamera = true;
        ReportProblem("no camera found; the test scene stands in (--source scene says so, kelvora sources lists cameras)");
      }
      break;
  }
  // The test scene is in every list Components() builds, so this search succeeds and the cast
  // below does not see -1.
  if (index < 0) index = find(ComponentEntry::kTestScene, "");
  return size_t(index);
}

// ---------------------------------------------------------------- digitizer sources

class SceneSource final : public DigitizerSource {
 public:
  // Renders the frame that is due. Under step pacing each call takes the next number; in real time
  // the number comes from the time since the first call, so half a second at 30 frames a second
  // gives frame 15, and late calls skip frames instead of slowing the scene.
  OSErr Deliver(unsigned char* base, long rowBytes, int width, int height, const PictureControls& controls,
                bool* fresh, std::string*) override {
    int64_t frame;
    if (gPacing == Pacing::kStep) {
      frame = next_++;
    } else {
      if (!started_) start_ = std::chrono::steady_clock::now();
      started_ = true;
      frame = int64_t(SecondsSince(start_) * FramesPerSecond(controls.standard));
    }
    // The inputs are the scene's variants; other inputs show it all.
    const auto variant = controls.input >= 0 && controls.input <= 2 ? scene::Variant(controls.input) : scene::Variant::kFull;
    scene::Render(frame, base, rowBytes, width, height, variant);
    ApplyPictureControls(controls, base, rowBytes, width, height);
    *fresh = frame != last_;
    // Starts at -1, so frame 0 counts as fresh. Two calls within one frame's time give the same
    // number, and the second is then not fresh and is not recorded again.
    last_ = frame;
    return noErr;
  }

  // The scene's sound track: a steady 440 Hz tone.
  size_t TakeSound(int16_t* out, size_t count) override {
    // sample_ runs on from call to call, so the tone has no jump in phase where one request ends
    // and the next begins, whatever their sizes.
    for (size_t i = 0; i < count; ++i, ++sample_)
      out[i] = int16_t(std::lround(8000.0 * std::sin(2 * 3.14159265358979323846 * 440.0 * double(sample_) / 44100.0)));
    return count;
  }

 private:
  int64_t sample_ = 0;
  int64_t last_ = -1;
  int64_t next_ = 0;
  bool started_ = false;
  std::chrono::steady_clock::time_point start_;
};

// A movie file: its frames at their times (or one per idle), its own sound,
// and the picture controls done in software.
class MovieFileSource final : public DigitizerSource {
 public:
  explicit MovieFileSource(std::string path) : path_(std::move(path)) {}

  // Opens the file at the first call and starts its clock there, so time between opening the
  // digitizer and showing it does not skip frames. Step pacing reads one frame a call; real time
  // reads up to the clock.
  OSErr Deliver(unsigned char* base, long rowBytes, int width, int height, const PictureControls& controls,
                bool* fresh, std::string* problem) override {
    *fresh = false;
    if (!media_) {
      std::string why;
      media_ = MediaSource::OpenFile(path_, &why);
      if (!media_) {
        *problem = "the movie file could not be opened: " + why;
        return digitizerErr;
      }
      start_ = std::chrono::steady_clock::now();
    }
    MediaSource::Status status =
        gPacing == Pacing::kStep ? media_->ReadNext() : media_->ReadUntil(SecondsSince(start_));
    if (status == MediaSource::Status::kEnd && gMovieFileLoops) {
      // From the beginning again: the same file opened anew, its clock restarted.
      std::string why;
      // The old reader is replaced only once the new one is open. If reopening fails, the status
      // stays kEnd and the file counts as ended below.
      if (auto again = MediaSource::OpenFile(path_, &why)) {
        media_ = std::move(again);
        start_ = std::chrono::steady_clock::now();
        // Reads one frame directly, because the restarted clock stands at about zero. A file that
        // has no frame ends again here and is not reopened within the same call.
        status = media_->ReadNext();
      }
    }
    if (status == MediaSource::Status::kFailed) {
      *problem = "the movie file " + path_ + " stopped delivering frames: " + media_->error();
      return digitizerErr;
    }
    if (status == MediaSource::Status::kEnd) gMovieFileEnded = true;
    // At the end of the file the frame still held is drawn again, but fresh stays false, so the
    // picture remains on screen and is not added to a recording.
    if (media_->HasFrame() && !media_->Draw(base, rowBytes, width, height)) {
      *problem = path_ + ": " + media_->error();
      return digitizerErr;
    }
    ApplyPictureControls(controls, base, rowBytes, width, height);
    *fresh = status == MediaSource::Status::kFrame;
    return noErr;
  }

  // Before the first Deliver there is no reader yet, so the answer is 0 samples.
  size_t TakeSound(int16_t* out, size_t count) override { return media_ ? media_->TakeSound(out, count) : 0; }

 private:
  std::string path_;
  std::unique_ptr<MediaSource> media_;
  std::chrono::steady_clock::time_point start_;
};

// ---------------------------------------------------------------- instances

struct Instance {
  // One struct serves all four kinds, and kind says which group of fields below has a meaning.
  // Find checks the kind before it hands out a pointer, so a channel's handle given where a
  // grabber is wanted is refused.
  enum Kind { kGrabber, kVideoChannel, kSoundChannel, kDigitizer } kind;
  // grabber
  bool initialized = false;
  CGrafPtr port = nullptr;
  // Ids, not pointers: a channel that is gone is then simply not found when its id is looked up.
  std::vector<uintptr_t> channels;
  bool previewing = false;
  bool paused = false;
  std::string output;  // the movie file of SGSetDataOutput
  std::unique_ptr<MovieRecorder> recorder;
  std::chrono::steady_clock::time_point recordStart;
  int64_t framesRecorded = 0;
  double lastFrameAt = 0;  // seconds into the recording
  double recordRate = 30;  // the recording video channel's frames per second
  unsigned long maxRecordTicks = 0;  // a timed recording's length; 0 until stopped
  // channels
  uintptr_t grabber = 0;
  long usage = 0;
  // 16.16 fixed point, so 30 frames a second is 30 << 16, or 1966080. Recording takes 0 as 30
  // frames a second.
  Fixed frameRate = 0;
  Rect bounds{0, 0, 0, 0};
  ShortFixed volume = 0x0100;
  // The id of the digitizer this channel owns, or 0 when it has none; the channel then draws
  // nothing, without an error.
  uintptr_t digitizer = 0;
  CompressionSettings compression{32, DefaultCompressor(), codecNormalQuality, 0, 0};
  // digitizer
  size_t component = 0;
  std::unique_ptr<DigitizerSource> source;
  PictureControls controls;
  bool failing = false;  // reported already
  std::vector<unsigned char> frame;  // the picture at the channel's bounds size
};

// Every live grabber, channel and digitizer by id. A std::map keeps its elements in place when
// others are added or erased, so an Instance pointer stays good until that very instance is
// erased.
std::map<uintptr_t, Instance> gInstances;
// Starts at 1 because 0 means no instance. Ids only go up, so a closed instance's handle does not
// come to name a newer one.
uintptr_t gNextInstance = 1;

Instance* Find(ComponentInstance handle, Instance::Kind kind) {
  auto it = gInstances.find(reinterpret_cast<uintptr_t>(handle));
  return it != gInstances.end() && it->second.kind == kind ? &it->second : nullptr;
}
Instance* FindId(uintptr_t id, Instance::Kind kind) { return Find(reinterpret_cast<ComponentInstance>(id), kind); }

// Runs fn on the instance when it is live and of the kind; otherwise the
// call answers badComponentInstance and nothing happens.
template <class Fn>
ComponentResult With(ComponentInstance handle, Instance::Kind kind, Fn fn) {
  // The instance is looked up afresh for each call, so fn gets a live one of the right kind and
  // needs no check of its own.
  Instance* i = Find(handle, kind);
  return i ? fn(*i) : ComponentResult(badComponentInstance);
}

uintptr_t NewInstance(Instance::Kind kind) {
  const uintptr_t id = gNextInstance++;
  // The map makes the instance here with its default fields; only the kind is set, and the caller
  // fills in the rest.
  gInstances[id].kind = kind;
  return id;
}

std::unique_ptr<DigitizerSource> SourceFor(const ComponentEntry& entry) {
  switch (entry.kind) {
    case ComponentEntry::kTestScene: return std::make_unique<SceneSource>();
    case ComponentEntry::kCamera: return MakeCameraSource(entry.path);
    case ComponentEntry::kMovieFile: return std::make_unique<MovieFileSource>(entry.path);
    case ComponentEntry::kGrabber: break;
  }
  return nullptr;
}

// A digitizer instance of the component; 0 (the reason told to the host)
// when its source cannot be used, such as a camera that is not there.
uintptr_t OpenDigitizer(size_t component) {
  std::unique_ptr<DigitizerSource> source = SourceFor(Components()[component]);
  std::string problem;
  // Asked before an instance exists, so a camera that is missing costs a report and an answer of
  // 0, with nothing to undo.
  if (source && !source->Check(&problem)) {
    ReportProblem(problem);
    return 0;
  }
  const uintptr_t id = NewInstance(Instance::kDigitizer);
  gInstances[id].component = component;
  gInstances[id].source = std::move(source);
  // Starts from the source's own values, so a change to one control later does not reset the
  // others.
  if (gInstances[id].source) gInstances[id].source->Read(&gInstances[id].controls);
  return id;
}

void DisposeChannel(uintptr_t id) {
  auto it = gInstances.find(id);
  if (it == gInstances.end()) return;
  // Copied before the erase, which ends it. A sound channel has digitizer 0, and erasing 0 does
  // nothing because ids begin at 1.
  const uintptr_t digitizer = it->second.digitizer;
  gInstances.erase(it);
  gInstances.erase(digitizer);  // the channel owns its digitizer
}

// The digitizer's picture rows: whole 64-byte lines, which sources may
// draw whole vectors into, where the row length fits a pixel map's.
long StagingRowBytes(int width) {
  // Rounds up to a multiple of 64: 100 pixels are 400 bytes and become 448, while 640 pixels are
  // 2560 bytes and stay so. A row that would no longer fit the pixel map's field after rounding
  // goes unrounded.
  const long aligned = (4L * width + 63) & ~63L;
  return aligned <= kRowBytesMask ? aligned : 4L * width;
}

// Draws the digitizer's frame into the channel's bounds of the port; the
// new frame is left in *frame (StagingRowBytes a row) when there is one.
OSErr DeliverFrame(Instance& channel, CGrafPtr port, const std::vector<unsigned char>** frame) {
  *frame = nullptr;
  Instance* digitizer = FindId(channel.digitizer, Instance::kDigitizer);
  // Nothing to draw from or into is not an error: the channel shows nothing and the idle goes on.
  if (digitizer == nullptr || digitizer->source == nullptr || port == nullptr) return noErr;
  const int width = channel.bounds.right - channel.bounds.left;
  const int height = channel.bounds.bottom - channel.bounds.top;
  if (width <= 0 || height <= 0) return noErr;

  PixMap* pm = *GetGWorldPixMap(port);
  const long rowBytes = StagingRowBytes(width);
  digitizer->frame.resize(size_t(rowBytes) * size_t(height));
  // The picture before this frame, so a source that draws nothing leaves it.
  PixMap frameMap{reinterpret_cast<Ptr>(digitizer->frame.data()), int16_t(rowBytes | kPixMapFlag), channel.bounds,
                  32, 0};
  // Copies the port's picture into the staging buffer first. Without it, a source that has no
  // frame yet would leave old or zero bytes there, and the copy back would put them on screen.
  CopyBits(pm, &frameMap, &channel.bounds, &channel.bounds, srcCopy, nullptr);
  std::string problem;
  bool fresh = false;
  const OSErr err = digitizer->source->Deliver(digitizer->frame.data(), rowBytes, width, height, digitizer->controls,
                                               &fresh, &problem);
  if (err != noErr) {
    // Told once for a run of failures, not at every idle; the flag drops at the next good frame,
    // so a later failure is told again.
    if (!digitizer->failing) ReportProblem(problem);
    digitizer->failing = true;
    return err;
  }
  digitizer->failing = false;
  // Reached only on success, so a failed delivery leaves the port's picture as it was.
  CopyBits(&frameMap, pm, &channel.bounds, &channel.bounds, srcCopy, nullptr);
  // Points into the digitizer's own buffer, which the next delivery overwrites; the caller has to
  // use it before then.
  if (fresh) *frame = &digitizer->frame;
  return noErr;
}

// The grabber's video channel that records.
Instance* RecordingChannel(Instance& grabber) {
  // The first video channel with the record bit is the one recorded.
  for (uintptr_t id : grabber.channels)
    if (Instance* c = FindId(id, Instance::kVideoChannel); c && (c->usage & seqGrabRecord)) return c;
  return nullptr;
}

// Finishes the grabber's movie file, if it is writing one. Its last frame
// lasts to the recording's end: a timed one's length, one frame per idle
// at the channel's rate, or the clock's time now. A recording that took
// no frame yet takes the picture the grabber shows now, so every file
// left behind plays.
void FinishRecording(Instance& grabber) {
  if (!grabber.recorder) return;
  if (grabber.framesRecorded == 0 && grabber.port)
    if (Instance* c = RecordingChannel(grabber)) {
      PixMap* pm = *GetGWorldPixMap(grabber.port);
      const int left = std::max<int>(c->bounds.left, 0), top = std::max<int>(c->bounds.top, 0);
      if (c->bounds.right <= pm->bounds.right && c->bounds.bottom <= pm->bounds.bottom &&
          grabber.recorder->AddFrame(reinterpret_cast<unsigned char*>(pm->baseAddr) + long(top) * RowBytesOf(pm) + 4L * left,
                                     RowBytesOf(pm), 0)) {
        // Counts the still picture as a frame, so a step-paced movie lasts one frame's time, 1/30
        // of a second at rate 30, instead of none.
        grabber.framesRecorded = 1;
        grabber.lastFrameAt = 0;
      }
    }
  double end;
  // A timed recording of 300 ticks ends at 5 seconds. Step pacing ends after the frames taken: 45
  // at rate 30 make 1.5 seconds. Real time ends now, but no sooner than one frame's time after the
  // last frame, so that frame is not left without a length.
  if (grabber.maxRecordTicks > 0 && !StopRequested())  // (stopped early: it ends now)
    end = double(grabber.maxRecordTicks) / 60.0;
  else if (gPacing == Pacing::kStep)
    end = double(grabber.framesRecorded) / grabber.recordRate;
  else
    end = std::max(SecondsSince(grabber.recordStart), grabber.lastFrameAt + 1.0 / grabber.recordRate);
  if (!grabber.recorder->Finish(end)) ReportProblem("the recording did not close cleanly: " + grabber.recorder->error());
  // Dropping the recorder marks the grabber as no longer recording, which makes a second call do
  // nothing. The length is cleared with it, so it does not limit a later recording that sets none.
  grabber.recorder.reset();
  grabber.maxRecordTicks = 0;
}

std::function<bool(const std::string&, const std::string&, std::string*)> gSaveFileHandler;

}  // namespace

void ReportCaptureProblem(const std::string& message) { ReportProblem(message); }

// ---------------------------------------------------------------- host settings

void SetSourceChoice(const SourceChoice& choice) {
  gChoice = choice;
  // The named camera is part of the list, so the list is stale as soon as the choice changes.
  gComponentsKnown = false;
}
void SetMovieFileLoops(bool loops) { gMovieFileLoops = loops; }
void SetMovieFile(const std::string& path) {
  gMovieFile = path;
  gComponentsKnown = false;
  // The end flag belongs to the file before; the new one has not been read yet.
  gMovieFileEnded = false;
}
SourceChoice GetSourceChoice() { return gChoice; }
void SetPacing(Pacing pacing) { gPacing = pacing; }
Pacing GetPacing() { return gPacing; }
void SetCameraMode(const camera::ModeRequest& request) { gCameraMode = request; }
const camera::ModeRequest& GetCameraMode() { return gCameraMode; }
void SetCameraSearch(bool on) {
  gCameraSearch = on;
  gComponentsKnown = false;
}

// The digitizers in list order, without the grabber. The first of them is list entry 1, which is
// why OwnChoice's number counts them from 1.
std::vector<DigitizerInfo> Digitizers() {
  std::vector<DigitizerInfo> out;
  for (const ComponentEntry& e : Components())
    if (e.type == videoDigitizerComponentType) out.push_back({e.name, e.path});
  return out;
}

int OwnChoice() { return int(OwnChoiceIndex()); }  // the grabber is entry 0, so this counts digitizers from 1

void SetProblemHandler(void (*handler)(const std::string&)) { gProblemHandler = handler; }
bool MovieFileEnded() { return gMovieFileEnded; }
void SetFault(Fault fault, bool on) { gFaults[fault] = on; }
// Clears the faults and any countdown but not gFailureInjected, so it can still be asked
// afterwards whether the failure took place.
void ClearFaults() {
  gFaults.clear();
  gFailCountdown = 0;
}
// Makes the n-th CallFails from now answer true, and forgets an earlier injection.
void FailCallAt(int n) {
  gFailCountdown = n;
  gFailureInjected = false;
}
// Fails exactly once for each FailCallAt: after FailCallAt(3) two calls pass, the third brings the
// count to 0 and fails, and later ones pass since the count is no longer positive. Callers test it
// last in a condition, so a call refused for another reason is not counted.
bool CallFails() {
  if (gFailCountdown <= 0 || --gFailCountdown != 0) return false;
  gFailureInjected = true;
  return true;
}
bool FailureInjected() { return gFailureInjected; }
int OpenInstances() { return int(gInstances.size()); }
int StartDepth() { return gStartDepth; }

}  // namespace kvcapture

using namespace kvcapture;

// ---------------------------------------------------------------- start and stop

OSErr InitializeQTML(long) {
  ++gStartDepth;
  return noErr;
}
void TerminateQTML() {
  // Stops at 0, so a surplus call does not leave the depth negative for StartDepth.
  if (gStartDepth > 0) --gStartDepth;
}
OSErr EnterMovies() {
  ++gMoviesDepth;
  return noErr;
}
void ExitMovies() {
  if (gMoviesDepth > 0) --gMoviesDepth;
}

// Answers only for QuickTime, and only when no fault is set. CallFails stands last in the test, so
// questions about other selectors leave the countdown alone.
OSErr Gestalt(OSType selector, long* response) {
  if (selector == gestaltQuickTime && !Faulty(Fault::kNoPlatform) && !CallFails()) {
    if (response) *response = 0x07000000;
    return noErr;
  }
  if (response) *response = 0;
  return gestaltUndefSelectorErr;
}

// ---------------------------------------------------------------- components

Component FindNextComponent(Component previous, const ComponentDescription* d) {
  // previous is excluded and the search goes on from the entry after it, so passing each answer
  // back in walks the whole list and ends with null. A componentType of 0 in the description takes
  // any type.
  const auto& all = Components();
  size_t from = previous ? reinterpret_cast<uintptr_t>(previous) : 0;  // handle n is entry n - 1
  for (size_t i = from; i < all.size(); ++i) {
    const ComponentEntry& e = all[i];
    if (d && d->componentType && d->componentType != e.type) continue;
    if (e.kind == ComponentEntry::kGrabber && (Faulty(Fault::kNoGrabber) || CallFails())) continue;
    return HandleOf(i);
  }
  return nullptr;
}

// Points into the component list's own string, so the caller must copy it if it is to outlast the
// next rebuild. An unknown handle gives an empty text.
const char* ComponentName(Component component) {
  const ComponentEntry* e = EntryOf(component);
  return e ? e->name.c_str() : "";
}

ComponentInstance OpenComponent(Component component) {
  const ComponentEntry* e = EntryOf(component);
  if (e == nullptr) return nullptr;
  if (CallFails()) return nullptr;
  if (e->kind == ComponentEntry::kGrabber) {
    if (Faulty(Fault::kGrabberWontOpen)) return nullptr;
    return reinterpret_cast<ComponentInstance>(NewInstance(Instance::kGrabber));
  }
  // The pointer difference turns the entry back into its index, which is what a digitizer
  // remembers as its component.
  return reinterpret_cast<ComponentInstance>(OpenDigitizer(size_t(e - Components().data())));  // null when unusable
}

OSErr CloseComponent(ComponentInstance handle) {
  auto it = gInstances.find(reinterpret_cast<uintptr_t>(handle));
  if (it == gInstances.end()) return badComponentInstance;
  if (it->second.kind == Instance::kGrabber) {
    // The movie is finished before the channels go, because a recording without frames still needs
    // its video channel to take one picture.
    FinishRecording(it->second);
    for (uintptr_t channel : std::vector<uintptr_t>(it->second.channels)) DisposeChannel(channel);
    gInstances.erase(reinterpret_cast<uintptr_t>(handle));
  } else if (it->second.kind == Instance::kDigitizer) {
    // A channel that was using it goes on without a digitizer.
    for (auto& [id, other] : gInstances)
      if (other.kind == Instance::kVideoChannel && other.digitizer == it->first) other.digitizer = 0;
    gInstances.erase(it);
  } else {
    return badComponentInstance;  // channels go through SGDisposeChannel
  }
  return noErr;
}

// ---------------------------------------------------------------- sequence grabber

ComponentResult SGInitialize(SeqGrabComponent grabber) {
  // Sets the flag that SGNewChannel, SGStartPreview and SGStartRecord require; until then they
  // answer badComponentInstance.
  Instance* g = Find(grabber, Instance::kGrabber);
  if (g == nullptr) return badComponentInstance;
  if (Faulty(Fault::kGrabberWontInitialize) || CallFails()) return couldntGetRequiredComponent;
  g->initialized = true;
  return noErr;
}

ComponentResult SGSetGWorld(SeqGrabComponent grabber, CGrafPtr port, GDHandle) {
  Instance* g = Find(grabber, Instance::kGrabber);
  if (g == nullptr) return badComponentInstance;
  // The pointer is kept, not the picture. Each idle draws through it, so the port has to stay
  // alive until another is set or the grabber is closed.
  g->port = port;
  return noErr;
}

ComponentResult SGNewChannel(SeqGrabComponent grabber, OSType mediaType, SGChannel* channel) {
  *channel = nullptr;
  Instance* g = Find(grabber, Instance::kGrabber);
  if (g == nullptr || !g->initialized) return badComponentInstance;
  if (CallFails()) return noDeviceForChannel;
  uintptr_t id;
  if (mediaType == VideoMediaType) {
    if (Faulty(Fault::kNoVideoChannel)) return noDeviceForChannel;
    // The digitizer comes first, so when its source is not there no channel is left half made. The
    // channel owns it from here on, and disposing the channel erases it.
    const uintptr_t digitizer = OpenDigitizer(OwnChoiceIndex());
    if (digitizer == 0) return noDeviceForChannel;  // its source is not there
    id = NewInstance(Instance::kVideoChannel);
    gInstances[id].digitizer = digitizer;
    gInstances[id].frameRate = 30 << 16;
  } else if (mediaType == SoundMediaType) {
    id = NewInstance(Instance::kSoundChannel);
  } else {
    return paramErr;
  }
  gInstances[id].grabber = reinterpret_cast<uintptr_t>(grabber);
  Find(grabber, Instance::kGrabber)->channels.push_back(id);  // re-found: the map may have grown
  *channel = reinterpret_cast<SGChannel>(id);
  return noErr;
}

ComponentResult SGDisposeChannel(SeqGrabComponent grabber, SGChannel channel) {
  Instance* g = Find(grabber, Instance::kGrabber);
  const auto id = reinterpret_cast<uintptr_t>(channel);
  if (g == nullptr) return badComponentInstance;
  auto at = std::find(g->channels.begin(), g->channels.end(), id);
  if (at == g->channels.end()) return badComponentInstance;
  // Finished while the channel is still in the list, where RecordingChannel can find it. Disposing
  // a sound channel does not end the recording.
  if (FindId(id, Instance::kVideoChannel)) FinishRecording(*g);
  g->channels.erase(at);
  DisposeChannel(id);
  return noErr;
}

// For calls that accept both kinds of channel; null for a grabber, a digitizer or a dead handle.
static Instance* AnyChannel(SGChannel channel) {
  Instance* c = Find(channel, Instance::kVideoChannel);
  return c ? c : Find(channel, Instance::kSoundChannel);
}

ComponentResult SGSetChannelUsage(SGChannel channel, long usage) {
  Instance* c = AnyChannel(channel);
  if (c == nullptr) return badComponentInstance;
  // Taken as it is. SGIdle skips a video channel with neither the preview nor the record bit, and
  // SGStartRecord looks for the record bit.
  c->usage = usage;
  return noErr;
}

ComponentResult SGSetFrameRate(SGChannel channel, Fixed framesPerSecond) {
  return With(channel, Instance::kVideoChannel, [&](Instance& c) {
    // Zero is accepted and stands for the default of 30 where the rate is used; a negative rate
    // leaves the old one in place.
    if (Faulty(Fault::kFrameRateRefused) || framesPerSecond < 0 || CallFails()) return ComponentResult(paramErr);
    c.frameRate = framesPerSecond;
    return ComponentResult(noErr);
  });
}

ComponentResult SGGetFrameRate(SGChannel channel, Fixed* framesPerSecond) {
  return With(channel, Instance::kVideoChannel, [&](Instance& c) {
    *framesPerSecond = c.frameRate;
    return ComponentResult(noErr);
  });
}

ComponentResult SGSetChannelBounds(SGChannel channel, const Rect* bounds) {
  return With(channel, Instance::kVideoChannel, [&](Instance& c) {
    // The bounds give both the place in the port and the size of the frame. SGStartRecord fixes
    // the movie's size from them, so they should not change while a recording runs.
    c.bounds = *bounds;
    return ComponentResult(noErr);
  });
}

ComponentResult SGGetChannelBounds(SGChannel channel, Rect* bounds) {
  return With(channel, Instance::kVideoChannel, [&](Instance& c) {
    *bounds = c.bounds;
    return ComponentResult(noErr);
  });
}

ComponentResult SGSetChannelVolume(SGChannel channel, ShortFixed volume) {
  return With(channel, Instance::kSoundChannel, [&](Instance& c) {
    c.volume = volume;
    return ComponentResult(noErr);
  });
}

ComponentResult SGGetChannelVolume(SGChannel channel, ShortFixed* volume) {
  return With(channel, Instance::kSoundChannel, [&](Instance& c) {
    *volume = c.volume;
    return ComponentResult(noErr);
  });
}

ComponentResult SGStartPreview(SeqGrabComponent grabber) {
  Instance* g = Find(grabber, Instance::kGrabber);
  if (g == nullptr || !g->initialized) return badComponentInstance;
  g->previewing = true;
  g->paused = false;
  // Tells each source the size it will be asked for, so the bounds should be set before this call.
  // Channels without a digitizer, and sound channels, are passed over.
  for (uintptr_t id : g->channels)
    if (Instance* c = FindId(id, Instance::kVideoChannel))
      if (Instance* d = FindId(c->digitizer, Instance::kDigitizer); d && d->source)
        d->source->Start(c->bounds.right - c->bounds.left, c->bounds.bottom - c->bounds.top);
  return noErr;
}

ComponentResult SGStop(SeqGrabComponent grabber) {
  Instance* g = Find(grabber, Instance::kGrabber);
  if (g == nullptr) return badComponentInstance;
  // Closes the movie as well as the preview; without a recording this part does nothing.
  FinishRecording(*g);
  g->previewing = false;
  return noErr;
}

ComponentResult SGPause(SeqGrabComponent grabber, Boolean pause) {
  Instance* g = Find(grabber, Instance::kGrabber);
  if (g == nullptr) return badComponentInstance;
  // Only holds SGIdle back. In real time the recording's clock runs on, so after a pause the next
  // frame carries the later time and the one before it lasts through the gap.
  g->paused = pause != 0;
  return noErr;
}

// Does the grabber's whole work for one turn of the host's loop: draws each video channel in use
// and adds a new frame to the movie. Nothing happens between calls, so the host has to call it
// often enough for the frame rate it wants.
ComponentResult SGIdle(SeqGrabComponent grabber) {
  Instance* g = Find(grabber, Instance::kGrabber);
  if (g == nullptr) return badComponentInstance;
  if (!g->previewing || g->paused) return noErr;
  OSErr result = noErr;
  for (uintptr_t id : g->channels) {
    Instance* c = FindId(id, Instance::kVideoChannel);
    if (c == nullptr || !(c->usage & (seqGrabPreview | seqGrabRecord))) continue;
    const std::vector<unsigned char>* frame = nullptr;
    const OSErr err = DeliverFrame(*c, g->port, &frame);
    // Keeps the first channel's error while the other channels are still drawn.
    if (result == noErr) result = err;
    if (frame && g->recorder && (c->usage & seqGrabRecord)) {
      // Step pacing records at the channel's rate, one frame per idle;
      // real time at the clock's times.
      const double rate = c->frameRate > 0 ? c->frameRate / 65536.0 : 30.0;
      // Under step pacing the time is counted, not measured: with rate 25, the frame after 50
      // recorded ones is at 2.0 seconds however long the idles took.
      const double at = gPacing == Pacing::kStep ? double(g->framesRecorded) / rate : SecondsSince(g->recordStart);
      // A timed recording holds its length and no more.
      if (g->maxRecordTicks > 0 && at >= double(g->maxRecordTicks) / 60.0) continue;
      const int width = c->bounds.right - c->bounds.left;
      if (!g->recorder->AddFrame(frame->data(), StagingRowBytes(width), at)) {
        // What was written stays playable; the preview goes on.
        ReportProblem("the recording stopped: " + g->recorder->error());
        // Lets go of the recorder, so the following idles only preview and the failure is not met
        // again at each frame.
        FinishRecording(*g);
        SysBeep(10);
        return dskFulErr;
      }
      // Counted only once the frame is written, since both the next step-paced time and the
      // movie's end are worked out from these two.
      ++g->framesRecorded;
      g->lastFrameAt = at;
    }
  }
  return result;
}

ComponentResult SGUpdate(SeqGrabComponent grabber, RgnHandle) {
  return Find(grabber, Instance::kGrabber) ? noErr : badComponentInstance;
}

// Null both for a wrong channel and for a channel whose digitizer was closed. The channel goes on
// owning what is returned.
VideoDigitizerComponent SGGetVideoDigitizerComponent(SGChannel channel) {
  Instance* c = Find(channel, Instance::kVideoChannel);
  return c ? reinterpret_cast<VideoDigitizerComponent>(c->digitizer) : nullptr;
}

ComponentResult SGSetVideoDigitizerComponent(SGChannel channel, VideoDigitizerComponent digitizer) {
  Instance* c = Find(channel, Instance::kVideoChannel);
  if (c == nullptr || Find(digitizer, Instance::kDigitizer) == nullptr) return badComponentInstance;
  const auto id = reinterpret_cast<uintptr_t>(digitizer);
  // Handing over the one already in use changes nothing; without this test the erase below would
  // remove the digitizer just assigned. A different one becomes the channel's own, and the old one
  // is gone, with any handle to it.
  if (c->digitizer != id) {
    const uintptr_t old = c->digitizer;
    c->digitizer = id;
    gInstances.erase(old);
  }
  return noErr;
}

ComponentResult SGVideoDigitizerChanged(SGChannel channel) {
  return Find(channel, Instance::kVideoChannel) ? noErr : badComponentInstance;
}

// ---------------------------------------------------------------- clock and beep

namespace {
// A type a signal handler may write to, and volatile so that the waiting code reads it anew each
// time.
volatile std::sig_atomic_t gStopRequested = 0;
}
void RequestStop() { gStopRequested = 1; }
bool StopRequested() { return gStopRequested != 0; }
void ClearStopRequest() { gStopRequested = 0; }

// Ticks of a sixtieth of a second. The first call starts the count, so only differences between
// two answers mean anything.
uint32_t TickCount() {
  static const auto start = std::chrono::steady_clock::now();
  return uint32_t(SecondsSince(start) * 60);
}

void SysBeep(int16_t duration) {
  if (gSysBeepHandler) gSysBeepHandler(duration);
}

void SetSysBeepHandler(void (*handler)(int16_t)) { gSysBeepHandler = handler; }

// ---------------------------------------------------------------- handles and user data

namespace kvcapture {
namespace {

// A Handle is the address of master, so *h gives the data and BlockOf gets the whole block back by
// a cast. Both need master to stay the first member.
struct HandleBlock {
  char* master;  // first: a Handle points here
  Size size;
};
HandleBlock* BlockOf(Handle h) { return reinterpret_cast<HandleBlock*>(h); }

std::function<bool(SettingsDialog&)> gDialogHandler;

// The settings block: "KvSt", version, channel kind, payload length,
// payload, then an FNV-1a checksum of everything before it. Version 2 adds
// a camera's own controls to the video payload; sources without controls
// of their own still write version 1, and both are read.
constexpr char kMagic[4] = {'K', 'v', 'S', 't'};
constexpr uint16_t kFirstVersion = 1, kVersion = 2;
constexpr uint8_t kVideoKind = 1, kSoundKind = 2;
// Magic 4, version 2, kind 1, a zero byte and length 4, 12 bytes in all. With the checksum, an
// empty payload makes a block of 16.
constexpr size_t kHeaderSize = 4 + 2 + 1 + 1 + 4;

uint32_t Checksum(const uint8_t* p, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

class Writer {
 public:
  void U8(uint8_t v) { bytes.push_back(v); }
  // Low byte first whatever the machine's own order: 0x1234 is written as 34 12. U32 builds on
  // this, low half first.
  void U16(uint16_t v) { U8(uint8_t(v)), U8(uint8_t(v >> 8)); }
  void U32(uint32_t v) { U16(uint16_t(v)), U16(uint16_t(v >> 16)); }
  // The length goes ahead as 16 bits and a longer text is cut to 65535 bytes, so length and
  // content agree.
  void Text(const std::string& s) {
    U16(uint16_t(std::min<size_t>(s.size(), 65535)));
    bytes.insert(bytes.end(), s.begin(), s.begin() + long(std::min<size_t>(s.size(), 65535)));
  }
  std::vector<uint8_t> bytes;
};

// Reads what Writer wrote, in the same order. Each read answers false when too few bytes are left,
// so a short block ends the decoding instead of reading past its end.
class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool U8(uint8_t* v) { return Take(1) && (*v = p_[at_ - 1], true); }
  bool U16(uint16_t* v) {
    if (!Take(2)) return false;
    *v = uint16_t(p_[at_ - 2] | p_[at_ - 1] << 8);
    return true;
  }
  bool U32(uint32_t* v) {
    uint16_t lo, hi;
    if (!U16(&lo) || !U16(&hi)) return false;
    *v = uint32_t(lo) | uint32_t(hi) << 16;
    return true;
  }
  bool Text(std::string* s) {
    uint16_t n;
    if (!U16(&n) || !Take(n)) return false;
    s->assign(reinterpret_cast<const char*>(p_ + at_ - n), n);
    return true;
  }
  bool AtEnd() const { return at_ == n_; }

 private:
  bool Take(size_t k) {
    // Compares with what is left instead of adding to at_, so a large k cannot wrap around. at_
    // never passes n_, so the subtraction does not either.
    if (n_ - at_ < k) return false;
    at_ += k;
    return true;
  }
  const uint8_t* p_;
  size_t n_, at_ = 0;
};

// Puts the header before the payload and the checksum after it, 16 bytes more than the payload.
// The sum covers the header too, so a changed version or kind is noticed as well.
std::vector<uint8_t> Seal(uint8_t kind, uint16_t version, const std::vector<uint8_t>& payload) {
  Writer w;
  for (char c : kMagic) w.U8(uint8_t(c));
  w.U16(version);
  w.U8(kind);
  w.U8(0);
  w.U32(uint32_t(payload.size()));
  w.bytes.insert(w.bytes.end(), payload.begin(), payload.end());
  w.U32(Checksum(w.bytes.data(), w.bytes.size()));
  return w.bytes;
}

// The payload of a sealed block of the given kind and its version, or false.
bool Unseal(const std::vector<uint8_t>& block, uint8_t kind, std::vector<uint8_t>* payload, uint16_t* version) {
  // The smallest block is a header and a checksum; checking that first keeps every fixed offset
  // below within the bytes.
  if (block.size() < kHeaderSize + 4 || std::memcmp(block.data(), kMagic, 4) != 0) return false;
  Reader r(block.data() + 4, kHeaderSize - 4);
  uint8_t blockKind, reserved;
  uint32_t length;
  if (!r.U16(version) || !r.U8(&blockKind) || !r.U8(&reserved) || !r.U32(&length)) return false;
  // The length must match the block exactly, so bytes cut off or added at the end are refused
  // before the checksum is worked out.
  if (*version < kFirstVersion || *version > kVersion || blockKind != kind ||
      length != block.size() - kHeaderSize - 4)
    return false;
  Reader tail(block.data() + block.size() - 4, 4);
  uint32_t sum;
  tail.U32(&sum);
  if (sum != Checksum(block.data(), block.size() - 4)) return false;
  // Only now is the payload handed out, after the whole block has passed.
  payload->assign(block.begin() + long(kHeaderSize), block.end() - 4);
  return true;
}

// What a video channel's settings hold.
struct VideoSettingsRecord {
  std::string digitizer;  // the digitizer's name, as the list shows it
  PictureControls controls;
  Fixed frameRate = 0;
  Rect bounds{0, 0, 0, 0};
  CompressionSettings compression;
  std::vector<DeviceControlValue> deviceControls;  // a camera's own, in its units
};

// Writes the fields in the one order DecodeVideo reads them in; a change here needs the same
// change there, and a new version if old blocks are to stay readable. For "Test scene" without
// device controls the payload is 56 bytes and the block 72.
std::vector<uint8_t> EncodeVideo(const VideoSettingsRecord& v) {
  Writer w;
  w.Text(v.digitizer);
  w.U16(uint16_t(v.controls.input));
  w.U16(uint16_t(v.controls.standard));
  for (uint16_t c : {v.controls.hue, v.controls.saturation, v.controls.brightness, v.controls.contrast, v.controls.sharpness})
    w.U16(c);
  w.U32(uint32_t(v.frameRate));
  for (int16_t b : {v.bounds.top, v.bounds.left, v.bounds.bottom, v.bounds.right}) w.U16(uint16_t(b));
  w.U16(uint16_t(v.compression.depth));
  w.U32(v.compression.compressor);
  w.U32(v.compression.spatialQuality);
  w.U32(v.compression.temporalQuality);
  w.U32(uint32_t(v.compression.keyFrameRate));
  if (v.deviceControls.empty()) return Seal(kVideoKind, kFirstVersion, w.bytes);
  const size_t count = std::min<size_t>(v.deviceControls.size(), 65535);
  w.U16(uint16_t(count));
  for (size_t i = 0; i < count; ++i) {
    w.U32(v.deviceControls[i].id);
    // A control's value has 64 bits and goes out as two halves, low first, making 12 bytes for
    // each control with its id.
    w.U32(uint32_t(uint64_t(v.deviceControls[i].value)));
    w.U32(uint32_t(uint64_t(v.deviceControls[i].value) >> 32));
  }
  return Seal(kVideoKind, kVersion, w.bytes);
}

// Fills the record as it reads, so after a false answer it may be half filled and has to be thrown
// away. SGSetChannelSettings does so by decoding into a local record.
bool DecodeVideo(const std::vector<uint8_t>& payload, uint16_t version, VideoSettingsRecord* v) {
  Reader r(payload.data(), payload.size());
  uint16_t input, standard, rect[4];
  uint32_t rate;
  PictureControls& c = v->controls;
  if (!r.Text(&v->digitizer) || !r.U16(&input) || !r.U16(&standard) || !r.U16(&c.hue) || !r.U16(&c.saturation) ||
      !r.U16(&c.brightness) || !r.U16(&c.contrast) || !r.U16(&c.sharpness) || !r.U32(&rate))
    return false;
  for (uint16_t& b : rect)
    if (!r.U16(&b)) return false;
  uint16_t depth;
  uint32_t keyFrameRate;
  CompressionSettings& z = v->compression;
  if (!r.U16(&depth) || !r.U32(&z.compressor) || !r.U32(&z.spatialQuality) || !r.U32(&z.temporalQuality) ||
      !r.U32(&keyFrameRate))
    return false;
  if (version >= 2) {
    uint16_t count;
    if (!r.U16(&count)) return false;
    for (uint16_t i = 0; i < count; ++i) {
      uint32_t id, low, high;
      if (!r.U32(&id) || !r.U32(&low) || !r.U32(&high)) return false;
      DeviceControlValue control;
      control.id = id;
      control.value = int64_t(uint64_t(high) << 32 | low);
      v->deviceControls.push_back(control);
    }
  }
  // Bytes left over mean the payload is not laid out as its version says, so it is refused even
  // though every field could be read.
  if (!r.AtEnd()) return false;
  z.depth = int16_t(depth);
  z.keyFrameRate = int32_t(keyFrameRate);
  c.input = int16_t(input);
  c.standard = int16_t(standard);
  v->frameRate = Fixed(rate);
  v->bounds = Rect{int16_t(rect[0]), int16_t(rect[1]), int16_t(rect[2]), int16_t(rect[3])};
  return true;
}

// The payload is 15 bytes: 9 for the text with its length, 2 for the volume and 4 for the rate.
std::vector<uint8_t> EncodeSound(const Instance& channel) {
  Writer w;
  w.Text("default");  // the sound source
  w.U16(uint16_t(channel.volume));
  w.U32(44100u << 16);  // the rate, 16.16
  return Seal(kSoundKind, kFirstVersion, w.bytes);
}

// The source's name and the rate are read only to check the layout; the volume is what is kept. It
// is not written unless everything fits.
bool DecodeSound(const std::vector<uint8_t>& payload, ShortFixed* volume) {
  Reader r(payload.data(), payload.size());
  std::string source;
  uint16_t v;
  uint32_t rate;
  if (!r.Text(&source) || !r.U16(&v) || !r.U32(&rate) || !r.AtEnd()) return false;
  *volume = ShortFixed(v);
  return true;
}

// Finds the channel only if this grabber lists it, so another grabber's channel is refused even
// when its handle is live.
Instance* ChannelOf(SeqGrabComponent grabber, SGChannel channel) {
  Instance* g = Find(grabber, Instance::kGrabber);
  const auto id = reinterpret_cast<uintptr_t>(channel);
  if (g == nullptr || std::find(g->channels.begin(), g->channels.end(), id) == g->channels.end()) return nullptr;
  Instance* c = FindId(id, Instance::kVideoChannel);
  return c ? c : FindId(id, Instance::kSoundChannel);
}

// Gives a video channel the index-th component's digitizer with the
// given controls; false, and the channel keeps its digitizer, when the
// new one cannot be used.
bool ReplaceDigitizer(Instance& channel, size_t component, const PictureControls& controls) {
  // The new digitizer is opened before the old one is erased; that order is what lets the channel
  // keep its old one on failure.
  const uintptr_t digitizer = OpenDigitizer(component);
  if (digitizer == 0) return false;
  gInstances.erase(channel.digitizer);
  channel.digitizer = digitizer;
  Instance& d = gInstances[channel.digitizer];
  d.controls = controls;
  // Apply gives the source the values, so a camera takes them too; setting d.controls alone would
  // be undone by the next Read.
  if (d.source) d.source->Apply(controls);
  return true;
}

void SetControls(Instance& digitizer, const PictureControls& controls) {
  digitizer.controls = controls;
  if (digitizer.source) digitizer.source->Apply(controls);
}

}  // namespace

void SetSettingsDialogHandler(std::function<bool(SettingsDialog&)> handler) { gDialogHandler = std::move(handler); }

}  // namespace kvcapture

struct UserDataRecord {
  std::vector<uint8_t> bytes;
};

Handle NewHandle(Size size) {
  // The extra byte gives a handle of size 0 a real block as well, and calloc makes the contents
  // start as zeros.
  if (size < 0) return nullptr;
  auto* block = new (std::nothrow) HandleBlock{static_cast<char*>(std::calloc(size_t(size) + 1, 1)), size};
  if (block == nullptr || block->master == nullptr) {
    if (block) delete block;
    return nullptr;
  }
  return &block->master;
}

void DisposeHandle(Handle h) {
  if (h == nullptr) return;
  std::free(BlockOf(h)->master);
  delete BlockOf(h);
}

Size GetHandleSize(Handle h) { return h ? BlockOf(h)->size : 0; }

// The data may move, so a pointer taken from *h before the call must be read again. When memory
// runs out, the old data and size stay as they were. Bytes gained by growing are not cleared.
OSErr SetHandleSize(Handle h, Size size) {
  if (h == nullptr || size < 0) return paramErr;
  char* grown = static_cast<char*>(std::realloc(*h, size_t(size) + 1));
  if (grown == nullptr) return memFullErr;
  *h = grown;
  BlockOf(h)->size = size;
  return noErr;
}

void DisposeUserData(UserData data) { delete data; }

OSErr PutUserDataIntoHandle(UserData data, Handle h) {
  if (data == nullptr || h == nullptr) return paramErr;
  // Resizes first, then reads *h again for the copy, since the block may have moved.
  const OSErr err = SetHandleSize(h, Size(data->bytes.size()));
  if (err != noErr) return err;
  std::memcpy(*h, data->bytes.data(), data->bytes.size());
  return noErr;
}

// Copies the handle's bytes, so the handle can be disposed at once; the caller owns the record and
// gives it back through DisposeUserData. The content is not checked here but in
// SGSetChannelSettings.
OSErr NewUserDataFromHandle(Handle h, UserData* data) {
  *data = nullptr;
  if (h == nullptr) return paramErr;
  *data = new (std::nothrow) UserDataRecord{std::vector<uint8_t>(*h, *h + GetHandleSize(h))};
  return *data ? noErr : memFullErr;
}

// Gives the caller a new sealed block, to be freed with DisposeUserData. The digitizer is stored
// by name and not by index, because the list's order differs with the cameras found.
ComponentResult SGGetChannelSettings(SeqGrabComponent grabber, SGChannel channel, UserData* data, long) {
  *data = nullptr;
  Instance* c = ChannelOf(grabber, channel);
  if (c == nullptr) return badComponentInstance;
  if (c->kind == Instance::kSoundChannel) {
    *data = new UserDataRecord{EncodeSound(*c)};
    return noErr;
  }
  VideoSettingsRecord v;
  if (Instance* d = FindId(c->digitizer, Instance::kDigitizer)) {
    v.digitizer = Components()[d->component].name;
    if (d->source) {
      // Read first, because a camera's controls can have changed on the device since they were
      // last set here.
      d->source->Read(&d->controls);
      v.deviceControls = d->source->DeviceControls();
    }
    v.controls = d->controls;
  }
  v.frameRate = c->frameRate;
  v.bounds = c->bounds;
  v.compression = c->compression;
  *data = new UserDataRecord{EncodeVideo(v)};
  return noErr;
}

ComponentResult SGSetChannelSettings(SeqGrabComponent grabber, SGChannel channel, UserData data, long) {
  Instance* c = ChannelOf(grabber, channel);
  if (c == nullptr || data == nullptr) return badComponentInstance;
  std::vector<uint8_t> payload;
  if (c->kind == Instance::kSoundChannel) {
    ShortFixed volume;
    uint16_t version;
    if (!Unseal(data->bytes, kSoundKind, &payload, &version) || !DecodeSound(payload, &volume))
      return settingsRefusedErr;
    c->volume = volume;
    return noErr;
  }
  VideoSettingsRecord v;
  uint16_t version;
  // Everything is decoded and checked before the channel is touched, so a damaged block, or one of
  // the other kind, leaves the settings as they were.
  if (!Unseal(data->bytes, kVideoKind, &payload, &version) || !DecodeVideo(payload, version, &v))
    return settingsRefusedErr;
  // The digitizer must exist here too; otherwise nothing is applied.
  const auto& all = Components();
  size_t component = all.size();
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i].type == videoDigitizerComponentType && all[i].name == v.digitizer) component = i;
  // An unknown digitizer or compressor refuses the whole block, since taking the rest would give a
  // mixture that nobody saved.
  if (component == all.size() || FindCompressor(v.compression.compressor) == nullptr) return settingsRefusedErr;
  Instance* d = FindId(c->digitizer, Instance::kDigitizer);
  // The same digitizer is kept and only given the new controls; another one is opened in its
  // place, and if that fails the rate and compression below are not applied.
  if (d == nullptr || d->component != component) {
    if (!ReplaceDigitizer(*c, component, v.controls)) return settingsRefusedErr;
  } else {
    SetControls(*d, v.controls);
  }
  // A camera's own controls after the picture controls, so every value the
  // list holds is the one in effect.
  if (Instance* now = FindId(c->digitizer, Instance::kDigitizer); now && now->source && !v.deviceControls.empty())
    now->source->SetDeviceControls(v.deviceControls);
  // Settings, never geometry: the bounds stay the capture rect every
  // frame buffer was made with (the list keeps them for older readers).
  c->frameRate = v.frameRate;
  c->compression = v.compression;
  return noErr;
}

// Builds a list of fields from the channel's state, lets the host's handler change their values,
// and applies the answer. Without a handler, or when it answers false, nothing is applied and the
// result is still noErr.
ComponentResult SGSettingsDialog(SeqGrabComponent grabber, SGChannel channel, short, void*, long, void*, long) {
  Instance* c = ChannelOf(grabber, channel);
  if (c == nullptr) return badComponentInstance;
  SettingsDialog dialog;
  if (c->kind == Instance::kSoundChannel) {
    dialog.title = "Sound settings";
    dialog.fields.push_back({"volume", c->volume, 0, 256, {}});
  } else {
    dialog.title = "Video settings";
    Instance* d = FindId(c->digitizer, Instance::kDigitizer);
    if (d && d->source) d->source->Read(&d->controls);
    const PictureControls now = d ? d->controls : PictureControls{};
    std::vector<std::string> names;
    // Counts digitizers from 1, as the host shows them, and not places in the component list. With
    // the test scene at entry 1 and a camera at entry 2, the camera is source 2.
    int64_t current = 1;
    for (size_t i = 0; i < Components().size(); ++i)
      if (Components()[i].type == videoDigitizerComponentType) {
        names.push_back(Components()[i].name);
        if (d && d->component == i) current = int64_t(names.size());
      }
    dialog.fields = {{"source", current, 1, int64_t(names.size()), names},
                     {"input", now.input, -32768, 32767, {}},
                     {"standard", now.standard, 0, 3, {"NTSC", "PAL", "SECAM", "NTSC proper"}},
                     {"hue", now.hue, 0, 65535, {}},
                     {"saturation", now.saturation, 0, 65535, {}},
                     {"brightness", now.brightness, 0, 65535, {}},
                     {"contrast", now.contrast, 0, 65535, {}},
                     {"sharpness", now.sharpness, 0, 65535, {}}};
    // A camera's own controls follow, in its units, under its names; the
    // five above are already there on the scale.
    if (d && d->source)
      for (const DeviceControlValue& v : d->source->DeviceControls())
        if (!camera::IsPictureControl(v.id)) dialog.fields.push_back({v.name, v.value, v.minimum, v.maximum, v.choices});
  }
  // Kept to tell which camera controls the host really changed. The two lists are compared place
  // by place further down, so a handler is to change values and leave the number and order of the
  // fields alone.
  const SettingsDialog offered = dialog;
  if (!gDialogHandler || !gDialogHandler(dialog)) return noErr;  // cancelled: nothing changes

  // Clamps each answer to its field's range, so the casts to 16 bits below do not lose anything: a
  // hue of 70000 becomes 65535.
  auto value = [&](const char* name) {
    for (const DialogField& f : dialog.fields)
      if (f.name == name) return std::clamp(f.value, f.minimum, f.maximum);
    return int64_t(0);
  };
  if (c->kind == Instance::kSoundChannel) {
    c->volume = ShortFixed(value("volume"));
    return noErr;
  }
  PictureControls chosen;
  chosen.input = int16_t(value("input"));
  chosen.standard = int16_t(value("standard"));
  chosen.hue = uint16_t(value("hue"));
  chosen.saturation = uint16_t(value("saturation"));
  chosen.brightness = uint16_t(value("brightness"));
  chosen.contrast = uint16_t(value("contrast"));
  chosen.sharpness = uint16_t(value("sharpness"));
  size_t seen = 0, component = 0;
  // Turns the source number back into a place in the component list by counting the digitizers
  // again.
  for (size_t i = 0; i < Components().size(); ++i)
    if (Components()[i].type == videoDigitizerComponentType && ++seen == size_t(value("source"))) component = i;
  Instance* d = FindId(c->digitizer, Instance::kDigitizer);
  // With no digitizer this is the list's size, which matches no entry, so the camera's own
  // controls are left alone below.
  const size_t before = d ? d->component : Components().size();
  if (d == nullptr || d->component != component) {
    // OpenDigitizer has already told the host why; the channel keeps its old digitizer and
    // controls.
    if (!ReplaceDigitizer(*c, component, chosen)) return noErr;
  } else {
    SetControls(*d, chosen);
  }
  // The camera's own controls, where the same camera stays and an answer
  // changed one.
  d = FindId(c->digitizer, Instance::kDigitizer);
  // After a change of source the offered fields described the old camera, and their values must
  // not go to the new one.
  if (d && d->source && d->component == before) {
    std::vector<DeviceControlValue> changed;
    // Only changed controls are sent. Sending all of them would write back values the camera may
    // since have moved by itself.
    for (const DeviceControlValue& v : d->source->DeviceControls())
      for (size_t k = 0; k < dialog.fields.size(); ++k)
        if (dialog.fields[k].name == v.name && dialog.fields[k].value != offered.fields[k].value) {
          DeviceControlValue set = v;
          set.value = std::clamp(dialog.fields[k].value, v.minimum, v.maximum);
          changed.push_back(set);
        }
    d->source->SetDeviceControls(changed);
  }
  return noErr;
}

// ---------------------------------------------------------------- digitizer controls

namespace {

// Shared by the getters and setters below: fn works on a copy of the controls and answers whether
// it changed it. Only then is the copy applied, so reading a value does not write to the device.
template <class Fn>
ComponentResult WithControls(VideoDigitizerComponent digitizer, Fn fn) {
  Instance* d = Find(digitizer, Instance::kDigitizer);
  if (d == nullptr) return badComponentInstance;
  if (d->source) d->source->Read(&d->controls);  // a camera's controls are the device's
  PictureControls c = d->controls;
  if (fn(c)) SetControls(*d, c);
  return noErr;
}

}  // namespace

ComponentResult VDGetInput(VideoDigitizerComponent d, int16_t* v) {
  // The comma stores the value first and then answers false, for nothing changed; the setters
  // answer true in the same way.
  return WithControls(d, [&](PictureControls& c) { return *v = c.input, false; });
}
ComponentResult VDSetInput(VideoDigitizerComponent d, int16_t v) {
  return WithControls(d, [&](PictureControls& c) { return c.input = v, true; });
}
ComponentResult VDSetInputStandard(VideoDigitizerComponent d, int16_t v) {
  return WithControls(d, [&](PictureControls& c) { return c.standard = v, true; });
}

// Makes the Get and Set pair for one picture control. Both take a pointer, and Set only reads
// through it.
#define KELVORA_PICTURE_CONTROL(Name, field)                                       \
  ComponentResult VDGet##Name(VideoDigitizerComponent d, uint16_t* v) {            \
    return WithControls(d, [&](PictureControls& c) { return *v = c.field, false; }); \
  }                                                                                \
  ComponentResult VDSet##Name(VideoDigitizerComponent d, uint16_t* v) {            \
    return WithControls(d, [&](PictureControls& c) { return c.field = *v, true; });  \
  }
KELVORA_PICTURE_CONTROL(Hue, hue)
KELVORA_PICTURE_CONTROL(Saturation, saturation)
KELVORA_PICTURE_CONTROL(Brightness, brightness)
KELVORA_PICTURE_CONTROL(Contrast, contrast)
KELVORA_PICTURE_CONTROL(Sharpness, sharpness)
#undef KELVORA_PICTURE_CONTROL

// ---------------------------------------------------------------- compression and recording

namespace {

// The name is a Pascal string: its first byte is the length and the text follows without a closing
// zero, so "a.mov" is 5 and then five characters.
std::string PathOf(const FSSpec& spec) { return std::string(reinterpret_cast<const char*>(spec.name + 1), spec.name[0]); }

// One length byte allows 255 characters, and a longer path is cut there. The volume and directory
// fields are zero because the name holds the whole path.
void SetPath(FSSpec* spec, const std::string& path) {
  const size_t n = std::min<size_t>(path.size(), 255);
  spec->vRefNum = 0;
  spec->parID = 0;
  spec->name[0] = uint8_t(n);
  std::memcpy(spec->name + 1, path.data(), n);
}

std::string TextOf(const unsigned char* pascal) {
  return pascal ? std::string(reinterpret_cast<const char*>(pascal + 1), pascal[0]) : std::string();
}

}  // namespace

namespace kvcapture {
void SetSaveFileDialogHandler(std::function<bool(const std::string&, const std::string&, std::string*)> handler) {
  gSaveFileHandler = std::move(handler);
}
// True while a grabber holds a recorder; FinishRecording lets it go, also after a write failed.
bool Recording() {
  for (auto& [id, i] : gInstances)
    if (i.kind == Instance::kGrabber && i.recorder) return true;
  return false;
}
}  // namespace kvcapture

ComponentResult SGGetVideoCompressor(SGChannel channel, int16_t* depth, CodecComponent* compressor,
                                     CodecQ* spatialQuality, CodecQ* temporalQuality, long* keyFrameRate) {
  return With(channel, Instance::kVideoChannel, [&](Instance& c) {
    // Each result is optional, so a caller passes null for what it does not want to know.
    if (depth) *depth = c.compression.depth;
    if (compressor) *compressor = c.compression.compressor;
    if (spatialQuality) *spatialQuality = c.compression.spatialQuality;
    if (temporalQuality) *temporalQuality = c.compression.temporalQuality;
    if (keyFrameRate) *keyFrameRate = c.compression.keyFrameRate;
    return ComponentResult(noErr);
  });
}

ComponentResult SGSetVideoCompressor(SGChannel channel, int16_t depth, CodecComponent compressor,
                                     CodecQ spatialQuality, CodecQ temporalQuality, long keyFrameRate) {
  return With(channel, Instance::kVideoChannel, [&](Instance& c) {
    // An unknown compressor is refused before anything is stored. A recording already running
    // keeps the settings it was started with, since they are handed over in SGStartRecord.
    if (FindCompressor(compressor) == nullptr) return ComponentResult(paramErr);
    c.compression = CompressionSettings{depth, compressor, spatialQuality, temporalQuality, int32_t(keyFrameRate)};
    return ComponentResult(noErr);
  });
}

OSErr FSMakeFSSpec(int16_t, int32_t, const unsigned char* name, FSSpec* spec) {
  const std::string path = TextOf(name);
  // The spec is filled in even when the file is missing, so after fnfErr it can still be used to
  // create the file.
  SetPath(spec, path);
  std::error_code ec;
  return std::filesystem::exists(path, ec) ? noErr : fnfErr;
}

void StandardPutFile(const unsigned char* prompt, const unsigned char* defaultName, StandardFileReply* reply) {
  std::string path;
  // An empty path counts as cancelled, even if the handler answered true.
  reply->sfGood = gSaveFileHandler && gSaveFileHandler(TextOf(prompt), TextOf(defaultName), &path) && !path.empty();
  SetPath(&reply->sfFile, reply->sfGood ? path : std::string());
}

namespace {

// A recording that could not start takes the empty file made for it
// along, so a failed start leaves nothing behind.
void RemoveEmptyOutput(const Instance& grabber) {
  std::error_code ec;
  // Only an empty regular file is removed; a file that already has content is kept.
  if (std::filesystem::is_regular_file(grabber.output, ec) && std::filesystem::file_size(grabber.output, ec) == 0)
    std::filesystem::remove(grabber.output, ec);
}

// What stands at a path a recording would replace: nothing, or a regular
// file. Anything else (a folder, a device, a pipe) is never replaced.
bool ReplaceableByMovie(const std::string& path, std::string* why) {
  std::error_code ec;
  // status follows symbolic links, so a link to a folder is treated as the folder it leads to.
  const auto status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status) || std::filesystem::is_regular_file(status)) return true;
  *why = std::filesystem::is_directory(status) ? "it is a folder" : "it is not a regular file";
  return false;
}

}  // namespace

// Makes an empty file at the path, or empties the one there, which shows early whether it can be
// written. No movie or file reference is handed back; the movie itself is opened later, by
// SGStartRecord, from the path given to SGSetDataOutput.
OSErr CreateMovieFile(const FSSpec* spec, OSType, int16_t, long, int16_t* resRefNum, void** movie) {
  if (resRefNum) *resRefNum = 0;
  if (movie) *movie = nullptr;
  const std::string path = PathOf(*spec);
  std::string why;
  // Comes before fopen, which with "wb" would already open a device or wait on a pipe.
  if (!ReplaceableByMovie(path, &why)) {
    ReportProblem("cannot record to " + path + ": " + why + "; nothing was changed");
    return dupFNErr;
  }
  if (CallFails()) {
    ReportProblem("cannot record to " + path + ": the disk is full");
    return dskFulErr;
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    ReportProblem("cannot record to " + path + ": " + std::strerror(errno));
    return dskFulErr;
  }
  std::fclose(f);
  return noErr;
}

OSErr DeleteMovieFile(const FSSpec* spec) {
  const std::string path = PathOf(*spec);
  std::string why;
  if (!ReplaceableByMovie(path, &why)) return dupFNErr;  // said by CreateMovieFile, which refuses it too
  std::error_code ec;
  return std::filesystem::remove(path, ec) ? noErr : fnfErr;
}

void FlushEvents(int16_t, int16_t) {}

ComponentResult SGSetDataOutput(SeqGrabComponent grabber, const FSSpec* movieFile, long) {
  return With(grabber, Instance::kGrabber, [&](Instance& g) {
    if (movieFile == nullptr || movieFile->name[0] == 0) {
      ReportProblem("cannot record: the movie file has no name");
      return ComponentResult(paramErr);
    }
    if (CallFails()) return ComponentResult(paramErr);
    // Only remembered here; the file is opened when the recording starts. A refused name leaves
    // the earlier output in place.
    g.output = PathOf(*movieFile);
    return ComponentResult(noErr);
  });
}

ComponentResult SGSetMaximumRecordTime(SeqGrabComponent grabber, unsigned long ticks) {
  return With(grabber, Instance::kGrabber, [&](Instance& g) {
    // In sixtieths of a second: 600 is ten seconds, 0 means no limit. It serves one recording,
    // since FinishRecording sets it back to 0, so a timed recording needs this call each time.
    g.maxRecordTicks = ticks;
    return ComponentResult(noErr);
  });
}

// Finishes a recording that is still running, then opens a new one from the channels' present
// bounds, rate and compression. It also turns the preview on and ends a pause, because frames are
// added only by an SGIdle that is not held back.
ComponentResult SGStartRecord(SeqGrabComponent grabber) {
  Instance* g = Find(grabber, Instance::kGrabber);
  if (g == nullptr || !g->initialized) return badComponentInstance;
  if (g->output.empty()) return paramErr;
  if (CallFails()) {
    RemoveEmptyOutput(*g);
    return paramErr;
  }
  const unsigned long length = g->maxRecordTicks;  // for the new recording, not one still running
  FinishRecording(*g);
  g->maxRecordTicks = length;
  Instance* video = RecordingChannel(*g);
  bool sound = false;  // no sound track unless a sound channel records
  for (uintptr_t id : g->channels)
    if (Instance* c = FindId(id, Instance::kSoundChannel); c && (c->usage & seqGrabRecord)) sound = true;
  // A sound channel alone does not start a recording, since both the pictures and the sound come
  // from the video channel's digitizer.
  if (video == nullptr) return noDeviceForChannel;
  // The sound channel records the sound of the video's source.
  MovieRecorder::SoundFeed feed;
  if (sound)
    feed = [digitizer = video->digitizer](int16_t* out, size_t count) -> size_t {
      // The feed keeps the digitizer's id and looks it up at each request. If the digitizer has
      // been closed in the meantime the answer is 0 samples, and the recorder fills in silence.
      Instance* d = FindId(digitizer, Instance::kDigitizer);
      return d && d->source ? d->source->TakeSound(out, count) : 0;
    };
  const int width = video->bounds.right - video->bounds.left, height = video->bounds.bottom - video->bounds.top;
  std::string why;
  const double rate = video->frameRate > 0 ? video->frameRate / 65536.0 : 30.0;
  g->recorder = MovieRecorder::Start(g->output, width, height, rate, video->compression, std::move(feed), &why);
  if (!g->recorder) {
    ReportProblem("the recording could not start: " + why);
    RemoveEmptyOutput(*g);
    return couldntGetRequiredComponent;
  }
  // The clock starts only after the recorder is open, so the time spent opening the file and the
  // encoder does not appear at the start of the movie.
  g->recordStart = std::chrono::steady_clock::now();
  g->framesRecorded = 0;
  g->lastFrameAt = 0;
  // Kept for the end of the movie: a rate set on the channel later does not change how long the
  // last frame lasts.
  g->recordRate = rate;
  g->previewing = true;
  g->paused = false;
  return noErr;
}
