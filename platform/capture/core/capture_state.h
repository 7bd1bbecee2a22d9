// What the capture platform holds for the whole process, in one object
// that owns it: the host's settings, the component list, the open
// instances, and the faults a test turned on. The platform's calls take
// no context of their own, so each reaches it through State(). Internal
// to the platform.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/capture/camera/camera.h"
#include "platform/capture/capture_host.h"
#include "platform/capture/fault_injection.h"
#include "platform/capture/core/instances.h"

struct UserDataRecord {
  std::vector<uint8_t> bytes;
};

namespace kelvora::capture {

// What the host set (capture_host.h).
struct HostSettings {
  SourceChoice choice;
  std::string movieFile;
  bool movieFileLoops = false;
  Pacing pacing = Pacing::kRealTime;
  bool cameraSearch = true;
  camera::ModeRequest cameraMode;
  void (*problemHandler)(const std::string&) = nullptr;
  void (*sysBeepHandler)(int16_t) = nullptr;
  std::function<bool(SettingsDialog&)> settingsDialog;
  std::function<bool(const std::string&, const std::string&, std::string*)> saveFileDialog;
};

// What happened that the host may ask about.
struct Outcomes {
  bool movieFileEnded = false;
  bool recordingFailed = false;  // a started recording failed during the run
  bool saidNoCamera = false;  // told once that the test scene stands in
  int sysBeeps = 0;  // short beeps sounded since the process started
};

// The faults a test turned on, and the fallible call it asked to fail.
struct FaultTable {
  std::map<Fault, bool> on;
  int failCountdown = 0;
  bool failureInjected = false;
};

struct ComponentEntry {
  OSType type;
  enum Kind { kGrabber, kTestScene, kCamera, kMovieFile } kind;
  std::string name;
  std::string path;
};

struct CaptureState {
  HostSettings host;
  Outcomes outcomes;
  FaultTable faults;
  // The grabber, the test scene, the cameras and the movie file, in the
  // order FindNextComponent finds them; found again after a setting changes.
  std::vector<ComponentEntry> components;
  bool componentsKnown = false;
  std::vector<std::string> videoNodes;  // the /dev/video* nodes when cameras were last looked for
  InstanceTable instances;
  int startDepth = 0, moviesDepth = 0;
};

// The platform's state, made at first use and kept for the process.
CaptureState& State();

// Tells the host's problem handler, or stderr without one.
void ReportProblem(const std::string& message);
// Changes the health record under its lock (it is read from other threads).
void UpdateHealth(const std::function<void(VideoHealth&)>& change);
// Marks the frame just delivered, and when.
void NoteNewPicture();
// Counts a grab from the source (a digitizer's name) and the time it took.
void NoteGrab(const std::string& source, double seconds, bool failed);
// A dialog's title while it waits for its answer, "" once answered.
void NoteDialog(const std::string& title);
double SecondsSince(std::chrono::steady_clock::time_point start);
// Whether a test has turned the fault on.
bool Faulty(Fault f);

// ---------------------------------------------------------------- the component registry

const std::vector<ComponentEntry>& Components();
Component HandleOf(size_t index);
const ComponentEntry* EntryOf(Component c);
// The digitizer the grabber takes for a new video channel.
size_t OwnChoiceIndex();
// Adds the cameras plugged in since the list was made, when the set of
// /dev/video* nodes changed (reading /dev is all it costs otherwise).
void LookForNewCameras();

}  // namespace kelvora::capture
