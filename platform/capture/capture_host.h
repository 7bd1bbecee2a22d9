// What the host tells the capture platform, and what tests can ask of it.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture/components.h"

namespace kelvora::capture {

namespace camera {
// What a movie run asks of the camera; zero or empty leaves the choice to
// the platform, for each capture size.
struct ModeRequest {
  int width = 0, height = 0;
  double rate = 0;
  std::string format;  // an FFmpeg name (yuyv422, mjpeg, nv12) or a fourcc (YUYV, MJPG)
  bool Empty() const { return width == 0 && rate == 0 && format.empty(); }
};
}  // namespace camera

// Which digitizer the grabber chooses itself (InitVideo's videoSource 0
// and 1): the host's configured source, else the first camera, else the
// test scene.
struct SourceChoice {
  enum Kind { kAutomatic, kTestScene, kCamera, kMovieFile } kind = kAutomatic;
  std::string camera;  // the device, for kCamera
};
void SetSourceChoice(const SourceChoice& choice);
SourceChoice GetSourceChoice();

// The movie file the host was given; it is the last digitizer of the list.
// An empty path removes it. Looping, it starts again at its end (and
// MovieFileEnded stays false).
void SetMovieFile(const std::string& path);
void SetMovieFileLoops(bool loops);

// Real time: a digitizer delivers the frame due at the time of each idle.
// Step: each idle delivers the next frame (deterministic runs, batch work).
enum class Pacing { kRealTime, kStep };
void SetPacing(Pacing pacing);
Pacing GetPacing();

// The mode a movie run asks of its camera (size, rate, format); empty
// lets the platform choose for each capture size.
void SetCameraMode(const camera::ModeRequest& request);
const camera::ModeRequest& GetCameraMode();

// A run's source, as --source names it: "" (the grabber's own choice),
// "scene", a camera (/dev/videoN) or a movie file, with the pacing and the
// camera's mode asked for. A camera must be there and offer that mode, a
// movie file must be a regular file FFmpeg reads: else false with why,
// and the run stops rather than another source standing in.
bool UseSource(const std::string& source, Pacing pacing, const camera::ModeRequest& mode, std::string* why);

// What `kelvora sources` shows of a camera: the driver's name of its card
// and its inputs, formats, sizes and rates in words; false with why when
// it cannot be described.
bool DescribeCamera(const std::string& device, std::string* card, std::string* listing, std::string* problem);

// FFmpeg's name of the encoder a compressor of the codec name list
// records with ("mjpeg"); empty for none.
std::string EncoderOf(CodecComponent compressor);

// Cameras are found by looking at /dev/video*; tests turn this off so a
// machine's camera never enters their digitizer list.
void SetCameraSearch(bool on);

struct DigitizerInfo {
  std::string name;
  std::string path;  // device or file; empty for the test scene
};
// The digitizers in the order FindNextComponent returns them.
std::vector<DigitizerInfo> Digitizers();
// The 1-based position in Digitizers() of the grabber's own choice.
int OwnChoice();

// Told once, in words for the user, when a digitizer fails to open or
// stops delivering frames.
void SetProblemHandler(void (*handler)(const std::string& message));
// True once a movie-file digitizer has delivered its last frame.
bool MovieFileEnded();

// A settings dialog as the host shows it: named fields with their values
// and ranges. The host lets the user change values and answers true to
// apply them, false to cancel (and change nothing).
struct DialogField {
  std::string name;
  int64_t value, minimum, maximum;
  std::vector<std::string> choices;  // names of the values minimum.., when they have names
  // How a window shows the field (the terminal asks each for a number):
  // the page it is on and the part of the page, as the driver groups its
  // controls; a slider, a number to type or step, a menu, a switch or a
  // button (an action: pressing it sets the value to 1); its default; and
  // the auto
  // field that sets it, which leaves it in force only at activeWhen.
  std::string page = {}, section = {};
  enum class Kind { kNumber, kCount, kMenu, kSwitch, kButton } kind = Kind::kNumber;
  std::optional<int64_t> defaultValue = {};
  int64_t step = 1;
  std::string greyedBy = {};
  int64_t activeWhen = 0;
  // Shown only in a window: the terminal and answer files keep the
  // fields they always had.
  bool windowOnly = false;
};
struct SettingsDialog {
  std::string title;
  std::vector<DialogField> fields;
  std::string mode;  // the camera's capture mode, in words; empty for other sources
  // A window's live preview: applies the fields as they stand and gives
  // the channel's next picture as 0x00RRGGBB words. Null where nothing
  // previews; what it applied is put back when the dialog is cancelled.
  std::function<bool(const std::vector<DialogField>& fields, std::vector<uint32_t>* pixels, int* width, int* height)>
      preview;
  // A sound dialog's level meter: the loudest of the sound that arrived
  // since the last call from the input the fields choose, 0 to 1 of full
  // scale; nothing when none arrived (or the input has none). Null where
  // there is no sound to measure.
  std::function<std::optional<double>(const std::vector<DialogField>& fields)> level;
};
// Without a handler every dialog is cancelled at once.
void SetSettingsDialogHandler(std::function<bool(SettingsDialog&)> handler);

// The save-file dialog: the host asks for a path and answers true with it,
// or false when the user cancels. Without a handler it is cancelled.
void SetSaveFileDialogHandler(
    std::function<bool(const std::string& prompt, const std::string& defaultName, std::string* path)> handler);

// True while a grabber is writing a movie file.
bool Recording();
// True once a recording that had started failed (a full disk, a file size
// limit): its movie ended early, and the run did not go as asked.
bool RecordingFailed();

// How the video goes, for watching a running movie from another thread
// (a monitor): what delivers pictures now and what it has done since the
// process started. Safe to call from any thread.
struct VideoHealth {
  std::string source;  // the digitizer that last delivered ("Test scene", "Camera /dev/video0"); empty: none yet
  bool failing = false;  // it stopped delivering (unplugged, unreadable): `problem` says why
  std::string problem;  // the last problem the platform said, in words
  std::string dialog;  // the title of a settings or save-file dialog waiting for an answer; empty: none
  double secondsSinceFrame = -1;  // since the last new picture (or the first grab before one); -1: no grab yet
  uint64_t frames = 0;  // new pictures delivered
  uint64_t damagedFrames = 0;  // buffers a camera flagged as damaged, skipped
  uint64_t recordings = 0, recordingsFailed = 0;  // started; stopped by a failure or unable to start
  uint64_t grabs = 0;  // deliveries asked of the digitizers, and the time they took
  double grabSeconds = 0;
};
VideoHealth GetVideoHealth();

// Instances open now, of every kind: a test sees what was left open.
int OpenInstances();
// Nesting depth of the platform's start calls.
int StartDepth();

}  // namespace kelvora::capture
