// The component registry, the instance table, the host's settings, and
// the platform's start and stop, clock and beep.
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

#include "platform/capture/instances.h"

namespace kelvora::capture {

// Answers component calls from a list that Components() builds on demand: the grabber, the test
// scene, then cameras and a movie file. A component handle is a position in that list;
// OpenComponent turns it into an entry of gInstances, whose running id serves as the instance
// handle. Settings that change what is listed clear gComponentsKnown, so the next lookup rebuilds
// the list. Closing follows ownership: a grabber takes its channels with it, and a channel its
// digitizer. Injected faults can make lookups and opens fail along the way.
SourceChoice gChoice;
std::string gMovieFile;
Pacing gPacing = Pacing::kRealTime;
// Off skips the scan of /dev, but a camera the host names is still listed.
bool gCameraSearch = true;
bool gMovieFileEnded = false;
bool gMovieFileLoops = false;
void (*gSysBeepHandler)(int16_t) = nullptr;

namespace {
camera::ModeRequest gCameraMode;
bool gSaidNoCamera = false;
void (*gProblemHandler)(const std::string&) = nullptr;
std::map<Fault, bool> gFaults;
// Calls left until CallFails() reports a failure; 0 or less means none is armed.
int gFailCountdown = 0;
bool gFailureInjected = false;
int gStartDepth = 0;
int gMoviesDepth = 0;
}  // namespace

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

namespace {
std::vector<ComponentEntry> gComponents;
bool gComponentsKnown = false;

// The order matters to callers, since the automatic choice takes the first camera listed.
std::vector<std::string> FindCameras() {
  std::vector<std::string> cameras;
  std::error_code ec;
  // With the error code given, an unreadable /dev yields an empty loop instead of an exception.
  for (const auto& item : std::filesystem::directory_iterator("/dev", ec)) {
    const std::string name = item.path().filename().string();
    if (name.rfind("video", 0) == 0) cameras.push_back(item.path().string());
  }
  std::sort(cameras.begin(), cameras.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() < b.size() : a < b;  // video2 before video10
  });
  std::vector<std::string> capture;
  for (const std::string& path : cameras) {
    // A node that cannot be opened, for instance for lack of permission, is passed over silently.
    const int fd = open(path.c_str(), O_RDWR | O_NONBLOCK);
    if (fd < 0) continue;
    v4l2_capability cap{};
    if (ioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
      // One device can have several nodes. capabilities describes the device as a whole,
      // device_caps this node, so the latter is preferred when the driver fills it in; otherwise a
      // camera's metadata node could pass for a capture node.
      const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
      if (caps & V4L2_CAP_VIDEO_CAPTURE) capture.push_back(path);
    }
    close(fd);
  }
  return capture;
}

}  // namespace

// The returned reference, and pointers into it, last until a setting forces a rebuild, which
// refills the same vector.
const std::vector<ComponentEntry>& Components() {
  if (!gComponentsKnown) {
    gComponents.clear();
    // The grabber must stay at index 0 and the test scene must always be listed: OwnChoice()
    // counts on the first, the fallback in OwnChoiceIndex() on the second.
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

// Adding one keeps null free to mean "no component": entry 0 has handle 1. A handle is just a
// position, so it should not be kept across a change of settings that alters the list.
Component HandleOf(size_t index) { return reinterpret_cast<Component>(index + 1); }
const ComponentEntry* EntryOf(Component c) {
  // Null becomes index 0 and is refused, as is anything past the end: with three entries, handles
  // 1 to 3 are good.
  const auto index = reinterpret_cast<uintptr_t>(c);
  const auto& all = Components();
  return index >= 1 && index <= all.size() ? &all[index - 1] : nullptr;
}

// The digitizer the grabber takes for a new video channel.
size_t OwnChoiceIndex() {
  const auto& all = Components();
  // An empty path matches the first entry of the kind; -1 means there is none.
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
      // Said once per process, and not when the search was turned off, as then the missing camera
      // is no surprise.
      if (index < 0 && gCameraSearch && !gSaidNoCamera) {
        gSaidNoCamera = true;
        ReportProblem("no camera found; the test scene stands in (--source scene says so; kelvora sources tells what to check)");
      }
      break;
  }
  // Also catches a movie file choice with no file set. The scene is always listed, so the index is
  // not negative when converted below.
  if (index < 0) index = find(ComponentEntry::kTestScene, "");
  return size_t(index);
}

// ---------------------------------------------------------------- instances

std::map<uintptr_t, Instance> gInstances;

namespace {
// Starts at 1 so that 0 can stand for "no instance"; ids are not handed out again, so a closed
// handle finds nothing.
uintptr_t gNextInstance = 1;
}  // namespace

// The kind must match too, so a channel's handle passed as a digitizer gives null. The pointer
// stays good while other instances come and go, because map entries do not move.
Instance* Find(ComponentInstance handle, Instance::Kind kind) {
  auto it = gInstances.find(reinterpret_cast<uintptr_t>(handle));
  return it != gInstances.end() && it->second.kind == kind ? &it->second : nullptr;
}
Instance* FindId(uintptr_t id, Instance::Kind kind) { return Find(reinterpret_cast<ComponentInstance>(id), kind); }


uintptr_t NewInstance(Instance::Kind kind) {
  const uintptr_t id = gNextInstance++;
  gInstances[id].kind = kind;
  return id;
}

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
  // Checked before an instance is made, so a refusal leaves nothing in the table to clean up.
  if (source && !source->Check(&problem)) {
    ReportProblem(problem);
    return 0;
  }
  const uintptr_t id = NewInstance(Instance::kDigitizer);
  gInstances[id].component = component;
  gInstances[id].source = std::move(source);
  // The controls start from what the source itself reports.
  if (gInstances[id].source) gInstances[id].source->Read(&gInstances[id].controls);
  return id;
}

void DisposeChannel(uintptr_t id) {
  auto it = gInstances.find(id);
  if (it == gInstances.end()) return;
  // Copied out first, because erasing the channel destroys the field. A value of 0 erases nothing,
  // since no instance has that id.
  const uintptr_t digitizer = it->second.digitizer;
  gInstances.erase(it);
  gInstances.erase(digitizer);  // the channel owns its digitizer
}

void ReportCaptureProblem(const std::string& message) { ReportProblem(message); }

// ---------------------------------------------------------------- host settings

void SetSourceChoice(const SourceChoice& choice) {
  gChoice = choice;
  // The list depends on the choice, as a named camera is added to it.
  gComponentsKnown = false;
}
void SetMovieFileLoops(bool loops) { gMovieFileLoops = loops; }
void SetMovieFile(const std::string& path) {
  gMovieFile = path;
  gComponentsKnown = false;
  // A newly set file has not ended, whatever became of the one before.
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
// Disarms the countdown but leaves FailureInjected() readable.
void ClearFaults() {
  gFaults.clear();
  gFailCountdown = 0;
}
void FailCallAt(int n) {
  gFailCountdown = n;
  gFailureInjected = false;
}
// After FailCallAt(3) the first two calls return false, the third true, and later ones false
// again. Callers test it last in their conditions, so calls that do not reach it are not counted.
bool CallFails() {
  if (gFailCountdown <= 0 || --gFailCountdown != 0) return false;
  gFailureInjected = true;
  return true;
}
bool FailureInjected() { return gFailureInjected; }
int OpenInstances() { return int(gInstances.size()); }
int StartDepth() { return gStartDepth; }

}  // namespace kelvora::capture

using namespace kelvora::capture;

// ---------------------------------------------------------------- start and stop

OSErr InitializeQTML(long) {
  ++gStartDepth;
  return noErr;
}
void TerminateQTML() {
  // An unmatched stop leaves the depth at 0 rather than below it.
  if (gStartDepth > 0) --gStartDepth;
}
OSErr EnterMovies() {
  ++gMoviesDepth;
  return noErr;
}
void ExitMovies() {
  if (gMoviesDepth > 0) --gMoviesDepth;
}

// Unknown selectors and injected failures get the same answer: a zero response and the error.
// response may be null.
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
  // So the handle is already the index to go on from: after handle 2 the search resumes at index
  // 2, the third entry. Null starts at 0.
  size_t from = previous ? reinterpret_cast<uintptr_t>(previous) : 0;  // handle n is entry n - 1
  for (size_t i = from; i < all.size(); ++i) {
    const ComponentEntry& e = all[i];
    // A null description or a zero type matches every entry.
    if (d && d->componentType && d->componentType != e.type) continue;
    if (e.kind == ComponentEntry::kGrabber && (Faulty(Fault::kNoGrabber) || CallFails())) continue;
    return HandleOf(i);
  }
  return nullptr;
}

// The text belongs to the list and lasts until it is rebuilt; an unknown component gives an empty
// string.
const char* ComponentName(Component component) {
  const ComponentEntry* e = EntryOf(component);
  return e ? e->name.c_str() : "";
}

ComponentInstance OpenComponent(Component component) {
  const ComponentEntry* e = EntryOf(component);
  if (e == nullptr) return nullptr;
  // Comes after the null check, so a bad handle does not use up the countdown.
  if (CallFails()) return nullptr;
  if (e->kind == ComponentEntry::kGrabber) {
    if (Faulty(Fault::kGrabberWontOpen)) return nullptr;
    return reinterpret_cast<ComponentInstance>(NewInstance(Instance::kGrabber));
  }
  return reinterpret_cast<ComponentInstance>(OpenDigitizer(size_t(e - Components().data())));  // null when unusable
}

OSErr CloseComponent(ComponentInstance handle) {
  auto it = gInstances.find(reinterpret_cast<uintptr_t>(handle));
  if (it == gInstances.end()) return badComponentInstance;
  if (it->second.kind == Instance::kGrabber) {
    // Runs while the channels and their digitizers are still in the table.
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

// ---------------------------------------------------------------- clock and beep

namespace {
// The type that a signal handler may portably write, so RequestStop() can be called from one.
volatile std::sig_atomic_t gStopRequested = 0;
}
void RequestStop() { gStopRequested = 1; }
bool StopRequested() { return gStopRequested != 0; }
void ClearStopRequest() { gStopRequested = 0; }

uint32_t TickCount() {
  // Time counts from the first call, in sixtieths of a second: 2.5 seconds later the result is
  // 150.
  static const auto start = std::chrono::steady_clock::now();
  return uint32_t(SecondsSince(start) * 60);
}

void SysBeep(int16_t duration) {
  // Without a handler the beep is silent.
  if (gSysBeepHandler) gSysBeepHandler(duration);
}

void SetSysBeepHandler(void (*handler)(int16_t)) { gSysBeepHandler = handler; }
