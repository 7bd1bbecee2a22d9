// The component registry, opening and closing instances, the host's
// settings, and the platform's start and stop, clock and beep.
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/capture/core/capture_state.h"

namespace kelvora::capture {

// ---------------------------------------------------------------- components

namespace {

// The /dev/video* nodes now, in their numbers' order.
std::vector<std::string> VideoNodes() {
  std::vector<std::string> nodes;
  std::error_code ec;
  for (const auto& item : std::filesystem::directory_iterator("/dev", ec)) {
    const std::string name = item.path().filename().string();
    if (name.rfind("video", 0) == 0) nodes.push_back(item.path().string());
  }
  std::sort(nodes.begin(), nodes.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;  // video2 before video10
  });
  return nodes;
}

// The nodes that capture video, through the single- or the multi-planar
// interface alike (metadata and output nodes are no cameras).
std::vector<std::string> FindCameras(const std::vector<std::string>& nodes) {
  std::vector<std::string> capture;
  for (const std::string& path : nodes) {
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
    if (fd < 0) continue;
    v4l2_capability cap{};
    if (ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
      const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
      if (caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_CAPTURE_MPLANE)) capture.push_back(path);
    }
    close(fd);
  }
  return capture;
}

ComponentEntry CameraEntry(const std::string& camera) {
  return {videoDigitizerComponentType, ComponentEntry::kCamera, "Camera " + camera, camera};
}

}  // namespace

const std::vector<ComponentEntry>& Components() {
  CaptureState& state = State();
  if (!state.componentsKnown) {
    const HostSettings& host = state.host;
    std::vector<ComponentEntry>& all = state.components;
    all.clear();
    all.push_back({SeqGrabComponentType, ComponentEntry::kGrabber, "Sequence Grabber", ""});
    all.push_back({videoDigitizerComponentType, ComponentEntry::kTestScene, "Test scene", ""});
    std::vector<std::string> cameras;
    state.videoNodes = VideoNodes();
    if (host.cameraSearch) cameras = FindCameras(state.videoNodes);
    // The camera the host names is listed even when it is not there now:
    // opening it then says why, instead of another source standing in.
    if (host.choice.kind == SourceChoice::kCamera &&
        std::find(cameras.begin(), cameras.end(), host.choice.camera) == cameras.end())
      cameras.push_back(host.choice.camera);
    for (const std::string& camera : cameras) all.push_back(CameraEntry(camera));
    if (!host.movieFile.empty())
      all.push_back(
          {videoDigitizerComponentType, ComponentEntry::kMovieFile, "Movie file " + host.movieFile, host.movieFile});
    state.componentsKnown = true;
  }
  return state.components;
}

void LookForNewCameras() {
  CaptureState& state = State();
  Components();  // listed once before
  std::vector<ComponentEntry>& all = state.components;
  if (!state.host.cameraSearch) return;
  std::vector<std::string> nodes = VideoNodes();
  if (nodes == state.videoNodes) return;
  state.videoNodes = std::move(nodes);
  // New cameras go at the end, so the entries already handed out (and
  // the videoSource numbers a movie holds) keep what they stand for; a
  // camera that went stays listed, and opening it says why.
  for (const std::string& camera : FindCameras(state.videoNodes))
    if (std::none_of(all.begin(), all.end(), [&](const ComponentEntry& e) { return e.path == camera; }))
      all.push_back(CameraEntry(camera));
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
  const HostSettings& host = State().host;
  switch (host.choice.kind) {
    case SourceChoice::kTestScene: index = find(ComponentEntry::kTestScene, ""); break;
    case SourceChoice::kMovieFile: index = find(ComponentEntry::kMovieFile, ""); break;
    case SourceChoice::kCamera: index = find(ComponentEntry::kCamera, host.choice.camera); break;
    case SourceChoice::kAutomatic:
      index = find(ComponentEntry::kCamera, "");
      if (index < 0 && host.cameraSearch && !State().outcomes.saidNoCamera) {
        State().outcomes.saidNoCamera = true;
        ReportProblem("no camera found; the test scene stands in (--source scene says so; kelvora sources tells what to check)");
      }
      break;
  }
  if (index < 0) index = find(ComponentEntry::kTestScene, "");
  return size_t(index);
}

// ---------------------------------------------------------------- instances

namespace {

std::unique_ptr<DigitizerSource> SourceFor(const ComponentEntry& entry) {
  switch (entry.kind) {
    case ComponentEntry::kTestScene: return MakeSceneSource();
    case ComponentEntry::kCamera: return MakeCameraSource(entry.path);
    case ComponentEntry::kMovieFile: return MakeMovieFileSource(entry.path);
    case ComponentEntry::kGrabber: break;
  }
  return nullptr;
}

}  // namespace

// A digitizer instance of the component; 0 (the reason told to the host)
// when its source cannot be used, such as a camera that is not there.
uintptr_t OpenDigitizer(size_t component) {
  std::unique_ptr<DigitizerSource> source = SourceFor(Components()[component]);
  std::string problem;
  if (source && !source->Check(&problem)) {
    ReportProblem(problem);
    return 0;
  }
  Digitizer digitizer;
  digitizer.component = component;
  digitizer.source = std::move(source);
  if (digitizer.source) digitizer.source->Read(&digitizer.controls);
  return State().instances.Add(std::move(digitizer));
}

uintptr_t PendingDigitizer(size_t component) {
  Digitizer digitizer;
  digitizer.component = component;
  digitizer.source = SourceFor(Components()[component]);
  digitizer.pending = true;
  return State().instances.Add(std::move(digitizer));
}

void DisposeChannel(uintptr_t id) {
  InstanceTable& instances = State().instances;
  if (VideoChannel* video = instances.Find<VideoChannel>(id)) {
    const uintptr_t digitizer = video->digitizer;
    instances.Erase(id);
    instances.Erase(digitizer);  // the channel owns its digitizer
    return;
  }
  instances.Erase(id);
}

// ---------------------------------------------------------------- host settings

void SetSourceChoice(const SourceChoice& choice) {
  State().host.choice = choice;
  State().componentsKnown = false;
}
void SetMovieFileLoops(bool loops) { State().host.movieFileLoops = loops; }
void SetMovieFile(const std::string& path) {
  State().host.movieFile = path;
  State().componentsKnown = false;
  State().outcomes.movieFileEnded = false;
}
SourceChoice GetSourceChoice() { return State().host.choice; }
void SetPacing(Pacing pacing) { State().host.pacing = pacing; }
Pacing GetPacing() { return State().host.pacing; }
void SetCameraMode(const camera::ModeRequest& request) { State().host.cameraMode = request; }
const camera::ModeRequest& GetCameraMode() { return State().host.cameraMode; }
void SetCameraSearch(bool on) {
  State().host.cameraSearch = on;
  State().componentsKnown = false;
}

std::vector<DigitizerInfo> Digitizers() {
  LookForNewCameras();
  std::vector<DigitizerInfo> out;
  for (const ComponentEntry& e : Components())
    if (e.type == videoDigitizerComponentType) out.push_back({e.name, e.path});
  return out;
}

int OwnChoice() { return int(OwnChoiceIndex()); }  // the grabber is entry 0, so this counts digitizers from 1

bool MovieFileEnded() { return State().outcomes.movieFileEnded; }
int OpenInstances() { return int(State().instances.Count()); }
int StartDepth() { return State().startDepth; }

}  // namespace kelvora::capture

using namespace kelvora::capture;

// ---------------------------------------------------------------- start and stop

OSErr InitializeQTML(long) {
  ++State().startDepth;
  return noErr;
}
void TerminateQTML() {
  if (State().startDepth > 0) --State().startDepth;
}
OSErr EnterMovies() {
  ++State().moviesDepth;
  return noErr;
}
void ExitMovies() {
  if (State().moviesDepth > 0) --State().moviesDepth;
}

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
    return reinterpret_cast<ComponentInstance>(State().instances.Add(Grabber{}));
  }
  return reinterpret_cast<ComponentInstance>(OpenDigitizer(size_t(e - Components().data())));  // null when unusable
}

OSErr CloseComponent(ComponentInstance handle) {
  InstanceTable& instances = State().instances;
  const auto id = reinterpret_cast<uintptr_t>(handle);
  if (Grabber* grabber = instances.Find<Grabber>(id)) {
    FinishRecording(*grabber);
    for (uintptr_t channel : std::vector<uintptr_t>(grabber->channels)) DisposeChannel(channel);
    instances.Erase(id);
  } else if (instances.Find<Digitizer>(id)) {
    // A channel that was using it goes on without a digitizer.
    for (auto& [channelId, channel] : instances.All<VideoChannel>())
      if (channel.digitizer == id) channel.digitizer = 0;
    instances.Erase(id);
  } else {
    return badComponentInstance;  // channels go through SGDisposeChannel
  }
  return noErr;
}

// ---------------------------------------------------------------- clock and beep

namespace {
// Set from a signal handler, so a flag of its own rather than a field of
// the platform's state.
volatile std::sig_atomic_t gStopRequested = 0;
}
void RequestStop() { gStopRequested = 1; }
bool StopRequested() { return gStopRequested != 0; }
void ClearStopRequest() { gStopRequested = 0; }

uint32_t TickCount() {
  static const auto start = std::chrono::steady_clock::now();
  return uint32_t(SecondsSince(start) * 60);
}

void SysBeep(int16_t duration) {
  ++State().outcomes.sysBeeps;
  if (State().host.sysBeepHandler) State().host.sysBeepHandler(duration);
}

int SysBeepsSounded() { return State().outcomes.sysBeeps; }

void SetSysBeepHandler(void (*handler)(int16_t)) { State().host.sysBeepHandler = handler; }
