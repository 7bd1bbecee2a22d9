// Components, the sequence grabber, its channels and the digitizers.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <vector>

#include "platform/capture/capture.h"
#include "platform/capture/capture_host.h"
#include "platform/capture/media_source.h"
#include "platform/capture/test_scene.h"

namespace kvcapture {
namespace {

// ---------------------------------------------------------------- settings

SourceChoice gChoice;
std::string gMovieFile;
Pacing gPacing = Pacing::kRealTime;
bool gCameraSearch = true;
void (*gProblemHandler)(const std::string&) = nullptr;
bool gMovieFileEnded = false;
std::map<Fault, bool> gFaults;
int gStartDepth = 0;
int gMoviesDepth = 0;
void (*gSysBeepHandler)(int16_t) = nullptr;

bool Faulty(Fault f) {
  auto it = gFaults.find(f);
  return it != gFaults.end() && it->second;
}

void ReportProblem(const std::string& message) {
  if (gProblemHandler)
    gProblemHandler(message);
  else
    std::fprintf(stderr, "kelvora: %s\n", message.c_str());
}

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
bool gComponentsKnown = false;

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
      const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
      if (caps & V4L2_CAP_VIDEO_CAPTURE) capture.push_back(path);
    }
    close(fd);
  }
  return capture;
}

const std::vector<ComponentEntry>& Components() {
  if (!gComponentsKnown) {
    gComponents.clear();
    gComponents.push_back({SeqGrabComponentType, ComponentEntry::kGrabber, "Sequence Grabber", ""});
    gComponents.push_back({videoDigitizerComponentType, ComponentEntry::kTestScene, "Test scene", ""});
    if (gCameraSearch)
      for (const std::string& camera : FindCameras())
        gComponents.push_back({videoDigitizerComponentType, ComponentEntry::kCamera, "Camera " + camera, camera});
    if (!gMovieFile.empty())
      gComponents.push_back(
          {videoDigitizerComponentType, ComponentEntry::kMovieFile, "Movie file " + gMovieFile, gMovieFile});
    gComponentsKnown = true;
  }
  return gComponents;
}

Component HandleOf(size_t index) { return reinterpret_cast<Component>(index + 1); }
const ComponentEntry* EntryOf(Component c) {
  const auto index = reinterpret_cast<uintptr_t>(c);
  const auto& all = Components();
  return index >= 1 && index <= all.size() ? &all[index - 1] : nullptr;
}

// The digitizer the grabber takes for a new video channel.
size_t OwnChoiceIndex() {
  const auto& all = Components();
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
    case SourceChoice::kAutomatic: index = find(ComponentEntry::kCamera, ""); break;
  }
  if (index < 0) index = find(ComponentEntry::kTestScene, "");
  return size_t(index);
}

// ---------------------------------------------------------------- digitizer sources

class DigitizerSource {
 public:
  virtual ~DigitizerSource() = default;
  // Draws the frame due now into 32-bit pixels. Leaves them alone and
  // returns an error (with words for the user) when it cannot.
  virtual OSErr Deliver(unsigned char* base, long rowBytes, int width, int height, std::string* problem) = 0;
};

class SceneSource final : public DigitizerSource {
 public:
  OSErr Deliver(unsigned char* base, long rowBytes, int width, int height, std::string*) override {
    int64_t frame;
    if (gPacing == Pacing::kStep) {
      frame = next_++;
    } else {
      if (!started_) start_ = std::chrono::steady_clock::now();
      started_ = true;
      frame = int64_t(SecondsSince(start_) * kFramesPerSecond);
    }
    scene::Render(frame, base, rowBytes, width, height);
    return noErr;
  }

 private:
  static constexpr double kFramesPerSecond = 30;
  int64_t next_ = 0;
  bool started_ = false;
  std::chrono::steady_clock::time_point start_;
};

class MediaDigitizer final : public DigitizerSource {
 public:
  MediaDigitizer(std::string path, bool camera) : path_(std::move(path)), camera_(camera) {}

  OSErr Deliver(unsigned char* base, long rowBytes, int width, int height, std::string* problem) override {
    if (!media_) {
      std::string why;
      media_ = camera_ ? MediaSource::OpenCamera(path_, &why) : MediaSource::OpenFile(path_, &why);
      if (!media_) {
        *problem = (camera_ ? "the camera could not be opened: " : "the movie file could not be opened: ") + why;
        return digitizerErr;
      }
      start_ = std::chrono::steady_clock::now();
    }
    MediaSource::Status status;
    if (camera_)
      status = media_->ReadNewest();
    else if (gPacing == Pacing::kStep)
      status = media_->ReadNext();
    else
      status = media_->ReadUntil(SecondsSince(start_));
    if (status == MediaSource::Status::kFailed) {
      *problem = (camera_ ? "the camera " : "the movie file ") + path_ + " stopped delivering frames: " +
                 media_->error();
      return digitizerErr;
    }
    if (status == MediaSource::Status::kEnd && !camera_) gMovieFileEnded = true;
    if (media_->HasFrame() && !media_->Draw(base, rowBytes, width, height)) {
      *problem = path_ + ": " + media_->error();
      return digitizerErr;
    }
    return noErr;
  }

 private:
  std::string path_;
  bool camera_;
  std::unique_ptr<MediaSource> media_;
  std::chrono::steady_clock::time_point start_;
};

// ---------------------------------------------------------------- instances

struct Instance {
  enum Kind { kGrabber, kVideoChannel, kSoundChannel, kDigitizer } kind;
  // grabber
  bool initialized = false;
  CGrafPtr port = nullptr;
  std::vector<uintptr_t> channels;
  bool previewing = false;
  bool paused = false;
  // channels
  uintptr_t grabber = 0;
  long usage = 0;
  Fixed frameRate = 0;
  Rect bounds{0, 0, 0, 0};
  ShortFixed volume = 0x0100;
  uintptr_t digitizer = 0;
  // digitizer
  size_t component = 0;
  std::unique_ptr<DigitizerSource> source;
  bool failing = false;  // reported already
  std::vector<unsigned char> frame;  // the picture at the channel's bounds size
};

std::map<uintptr_t, Instance> gInstances;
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
  Instance* i = Find(handle, kind);
  return i ? fn(*i) : ComponentResult(badComponentInstance);
}

uintptr_t NewInstance(Instance::Kind kind) {
  const uintptr_t id = gNextInstance++;
  gInstances[id].kind = kind;
  return id;
}

std::unique_ptr<DigitizerSource> SourceFor(const ComponentEntry& entry) {
  switch (entry.kind) {
    case ComponentEntry::kTestScene: return std::make_unique<SceneSource>();
    case ComponentEntry::kCamera: return std::make_unique<MediaDigitizer>(entry.path, true);
    case ComponentEntry::kMovieFile: return std::make_unique<MediaDigitizer>(entry.path, false);
    case ComponentEntry::kGrabber: break;
  }
  return nullptr;
}

uintptr_t OpenDigitizer(size_t component) {
  const uintptr_t id = NewInstance(Instance::kDigitizer);
  gInstances[id].component = component;
  gInstances[id].source = SourceFor(Components()[component]);
  return id;
}

void DisposeChannel(uintptr_t id) {
  auto it = gInstances.find(id);
  if (it == gInstances.end()) return;
  const uintptr_t digitizer = it->second.digitizer;
  gInstances.erase(it);
  gInstances.erase(digitizer);  // the channel owns its digitizer
}

// Draws the digitizer's frame into the channel's bounds of the port.
OSErr DeliverFrame(Instance& channel, CGrafPtr port) {
  Instance* digitizer = FindId(channel.digitizer, Instance::kDigitizer);
  if (digitizer == nullptr || digitizer->source == nullptr || port == nullptr) return noErr;
  const int width = channel.bounds.right - channel.bounds.left;
  const int height = channel.bounds.bottom - channel.bounds.top;
  if (width <= 0 || height <= 0) return noErr;

  PixMap* pm = *GetGWorldPixMap(port);
  const long rowBytes = 4L * width;
  digitizer->frame.resize(size_t(rowBytes) * size_t(height));
  // The picture before this frame, so a source that draws nothing leaves it.
  PixMap frameMap{reinterpret_cast<Ptr>(digitizer->frame.data()), int16_t(rowBytes | kPixMapFlag), channel.bounds,
                  32, 0};
  CopyBits(pm, &frameMap, &channel.bounds, &channel.bounds, srcCopy, nullptr);
  std::string problem;
  const OSErr err = digitizer->source->Deliver(digitizer->frame.data(), rowBytes, width, height, &problem);
  if (err != noErr) {
    if (!digitizer->failing) ReportProblem(problem);
    digitizer->failing = true;
    return err;
  }
  digitizer->failing = false;
  CopyBits(&frameMap, pm, &channel.bounds, &channel.bounds, srcCopy, nullptr);
  return noErr;
}

}  // namespace

// ---------------------------------------------------------------- host settings

void SetSourceChoice(const SourceChoice& choice) {
  gChoice = choice;
  gComponentsKnown = false;
}
void SetMovieFile(const std::string& path) {
  gMovieFile = path;
  gComponentsKnown = false;
  gMovieFileEnded = false;
}
SourceChoice GetSourceChoice() { return gChoice; }
void SetPacing(Pacing pacing) { gPacing = pacing; }
Pacing GetPacing() { return gPacing; }
void SetCameraSearch(bool on) {
  gCameraSearch = on;
  gComponentsKnown = false;
}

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
void ClearFaults() { gFaults.clear(); }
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
  if (gStartDepth > 0) --gStartDepth;
}
OSErr EnterMovies() {
  ++gMoviesDepth;
  return noErr;
}
void ExitMovies() {
  if (gMoviesDepth > 0) --gMoviesDepth;
}

OSErr Gestalt(OSType selector, long* response) {
  if (selector == gestaltQuickTime && !Faulty(Fault::kNoPlatform)) {
    if (response) *response = 0x07000000;
    return noErr;
  }
  if (response) *response = 0;
  return gestaltUndefSelectorErr;
}

// ---------------------------------------------------------------- components

Component FindNextComponent(Component previous, const ComponentDescription* d) {
  const auto& all = Components();
  size_t from = previous ? reinterpret_cast<uintptr_t>(previous) : 0;  // handle n is entry n - 1
  for (size_t i = from; i < all.size(); ++i) {
    const ComponentEntry& e = all[i];
    if (d && d->componentType && d->componentType != e.type) continue;
    if (e.kind == ComponentEntry::kGrabber && Faulty(Fault::kNoGrabber)) continue;
    return HandleOf(i);
  }
  return nullptr;
}

const char* ComponentName(Component component) {
  const ComponentEntry* e = EntryOf(component);
  return e ? e->name.c_str() : "";
}

ComponentInstance OpenComponent(Component component) {
  const ComponentEntry* e = EntryOf(component);
  if (e == nullptr) return nullptr;
  if (e->kind == ComponentEntry::kGrabber) {
    if (Faulty(Fault::kGrabberWontOpen)) return nullptr;
    return reinterpret_cast<ComponentInstance>(NewInstance(Instance::kGrabber));
  }
  return reinterpret_cast<ComponentInstance>(OpenDigitizer(size_t(e - Components().data())));
}

OSErr CloseComponent(ComponentInstance handle) {
  auto it = gInstances.find(reinterpret_cast<uintptr_t>(handle));
  if (it == gInstances.end()) return badComponentInstance;
  if (it->second.kind == Instance::kGrabber) {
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
  Instance* g = Find(grabber, Instance::kGrabber);
  if (g == nullptr) return badComponentInstance;
  if (Faulty(Fault::kGrabberWontInitialize)) return couldntGetRequiredComponent;
  g->initialized = true;
  return noErr;
}

ComponentResult SGSetGWorld(SeqGrabComponent grabber, CGrafPtr port, GDHandle) {
  Instance* g = Find(grabber, Instance::kGrabber);
  if (g == nullptr) return badComponentInstance;
  g->port = port;
  return noErr;
}

ComponentResult SGNewChannel(SeqGrabComponent grabber, OSType mediaType, SGChannel* channel) {
  *channel = nullptr;
  Instance* g = Find(grabber, Instance::kGrabber);
  if (g == nullptr || !g->initialized) return badComponentInstance;
  uintptr_t id;
  if (mediaType == VideoMediaType) {
    if (Faulty(Fault::kNoVideoChannel)) return noDeviceForChannel;
    const uintptr_t digitizer = OpenDigitizer(OwnChoiceIndex());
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
  g->channels.erase(at);
  DisposeChannel(id);
  return noErr;
}

static Instance* AnyChannel(SGChannel channel) {
  Instance* c = Find(channel, Instance::kVideoChannel);
  return c ? c : Find(channel, Instance::kSoundChannel);
}

ComponentResult SGSetChannelUsage(SGChannel channel, long usage) {
  Instance* c = AnyChannel(channel);
  if (c == nullptr) return badComponentInstance;
  c->usage = usage;
  return noErr;
}

ComponentResult SGSetFrameRate(SGChannel channel, Fixed framesPerSecond) {
  return With(channel, Instance::kVideoChannel, [&](Instance& c) {
    if (Faulty(Fault::kFrameRateRefused) || framesPerSecond < 0) return ComponentResult(paramErr);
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
  return noErr;
}

ComponentResult SGStop(SeqGrabComponent grabber) {
  Instance* g = Find(grabber, Instance::kGrabber);
  if (g == nullptr) return badComponentInstance;
  g->previewing = false;
  return noErr;
}

ComponentResult SGPause(SeqGrabComponent grabber, Boolean pause) {
  Instance* g = Find(grabber, Instance::kGrabber);
  if (g == nullptr) return badComponentInstance;
  g->paused = pause != 0;
  return noErr;
}

ComponentResult SGIdle(SeqGrabComponent grabber) {
  Instance* g = Find(grabber, Instance::kGrabber);
  if (g == nullptr) return badComponentInstance;
  if (!g->previewing || g->paused) return noErr;
  OSErr result = noErr;
  for (uintptr_t id : g->channels) {
    Instance* c = FindId(id, Instance::kVideoChannel);
    if (c == nullptr || !(c->usage & (seqGrabPreview | seqGrabRecord))) continue;
    const OSErr err = DeliverFrame(*c, g->port);
    if (result == noErr) result = err;
  }
  return result;
}

ComponentResult SGUpdate(SeqGrabComponent grabber, RgnHandle) {
  return Find(grabber, Instance::kGrabber) ? noErr : badComponentInstance;
}

VideoDigitizerComponent SGGetVideoDigitizerComponent(SGChannel channel) {
  Instance* c = Find(channel, Instance::kVideoChannel);
  return c ? reinterpret_cast<VideoDigitizerComponent>(c->digitizer) : nullptr;
}

ComponentResult SGSetVideoDigitizerComponent(SGChannel channel, VideoDigitizerComponent digitizer) {
  Instance* c = Find(channel, Instance::kVideoChannel);
  if (c == nullptr || Find(digitizer, Instance::kDigitizer) == nullptr) return badComponentInstance;
  const auto id = reinterpret_cast<uintptr_t>(digitizer);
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

uint32_t TickCount() {
  static const auto start = std::chrono::steady_clock::now();
  return uint32_t(SecondsSince(start) * 60);
}

void SysBeep(int16_t duration) {
  if (gSysBeepHandler) gSysBeepHandler(duration);
}

void SetSysBeepHandler(void (*handler)(int16_t)) { gSysBeepHandler = handler; }
