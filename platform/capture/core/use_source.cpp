// A run's source chosen and checked before anything plays.
#include <sys/stat.h>

#include <string>

#include "platform/capture/camera/camera.h"
#include "platform/capture/capture_host.h"
#include "platform/capture/media/media_source.h"

namespace kelvora::capture {

bool UseSource(const std::string& source, Pacing pacing, const camera::ModeRequest& cameraMode, std::string* why) {
  SetPacing(pacing);
  SetCameraMode(cameraMode);
  SetMovieFileLoops(false);
  if (!cameraMode.Empty() && !source.empty() && source.rfind("/dev/", 0) != 0) {
    *why = "--video-size, --framerate and --input-format are for a camera (--source /dev/videoN)";
    return false;
  }
  if (source.empty()) {
    SetSourceChoice({SourceChoice::kAutomatic, ""});
  } else if (source == "scene") {
    SetSourceChoice({SourceChoice::kTestScene, ""});
  } else if (source.rfind("/dev/", 0) == 0) {
    // A camera that is missing, is no camera, or has not the mode asked
    // for stops the run here, rather than another source standing in.
    camera::Description camera;
    std::string problem;
    if (!camera::Describe(source, &camera, &problem)) {
      *why = "cannot use the camera " + problem;
      return false;
    }
    camera::Mode mode;
    if (!cameraMode.Empty() && !camera::ChooseMode(camera, 0, 0, cameraMode, &mode, &problem)) {
      *why = problem;
      return false;
    }
    SetSourceChoice({SourceChoice::kCamera, source});
  } else {
    // Only a regular file is read as a movie file: a pipe (or a device)
    // would hold the run up waiting, or never end.
    struct stat st;
    if (stat(source.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
      *why = "cannot read the movie file " + source + ": " +
             (S_ISFIFO(st.st_mode)  ? "it is a pipe; a movie file must be a regular file, read to its end"
              : S_ISDIR(st.st_mode) ? "it is a folder"
              : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "it is a device, not a movie file (cameras are /dev/videoN)"
                                                           : "it is not a regular file");
      return false;
    }
    std::string problem;
    if (!MediaSource::OpenFile(source, &problem)) {
      *why = "cannot read the movie file " + problem;
      return false;
    }
    SetMovieFile(source);
    SetSourceChoice({SourceChoice::kMovieFile, ""});
  }
  return true;
}

}  // namespace kelvora::capture
