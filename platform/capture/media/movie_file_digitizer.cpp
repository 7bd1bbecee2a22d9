// A movie file as a digitizer.
#include <chrono>
#include <memory>
#include <string>

#include "platform/capture/core/capture_state.h"
#include "platform/capture/media/media_source.h"

namespace kelvora::capture {

namespace {

// A movie file: its frames at their times (or one per idle), its own sound,
// and the picture controls done in software.
class MovieFileSource final : public DigitizerSource {
 public:
  explicit MovieFileSource(std::string path) : path_(std::move(path)) {}

  OSErr Deliver(unsigned char* base, long rowBytes, int width, int height, const PictureControls& controls,
                Delivered* delivered, std::string* problem) override {
    *delivered = {};
    if (!media_) {
      std::string why;
      media_ = MediaSource::OpenFile(path_, &why);
      if (!media_) {
        *problem = "the movie file could not be opened: " + why;
        return digitizerErr;
      }
      media_->SetSoundFormat(format_);
      start_ = std::chrono::steady_clock::now();
    }
    MediaSource::Status status =
        State().host.pacing == Pacing::kStep ? media_->ReadNext() : media_->ReadUntil(SecondsSince(start_));
    if (status == MediaSource::Status::kEnd && State().host.movieFileLoops) {
      // From the beginning again: the same file opened anew, its clock restarted.
      std::string why;
      if (auto again = MediaSource::OpenFile(path_, &why)) {
        media_ = std::move(again);
        media_->SetSoundFormat(format_);
        start_ = std::chrono::steady_clock::now();
        status = media_->ReadNext();
      }
    }
    if (status == MediaSource::Status::kFailed) {
      *problem = "the movie file " + path_ + " stopped delivering frames: " + media_->error();
      return digitizerErr;
    }
    // Ended once its last frame is delivered, so a movie grabbing once a
    // frame plays as many frames as the file holds.
    if (status == MediaSource::Status::kEnd ||
        (status == MediaSource::Status::kFrame && media_->LastFrame() && !State().host.movieFileLoops))
      State().outcomes.movieFileEnded = true;
    if (!media_->HasFrame()) return noErr;  // nothing to show yet
    if (!media_->Draw(base, rowBytes, width, height)) {
      *problem = path_ + ": " + media_->error();
      return digitizerErr;
    }
    ApplyPictureControls(controls, base, rowBytes, width, height);
    delivered->drew = true;
    delivered->fresh = status == MediaSource::Status::kFrame;
    return noErr;
  }

  void SetSoundFormat(const SoundFormat& format) override {
    format_ = format;
    if (media_) media_->SetSoundFormat(format);
  }
  // Asked before the first frame, the file is looked at for a sound stream.
  bool HasSound() override {
    if (media_) return media_->HasSound();
    std::string why;
    const auto probe = MediaSource::OpenFile(path_, &why);
    return probe && probe->HasSound();
  }
  size_t TakeSound(int16_t* out, size_t frames) override { return media_ ? media_->TakeSound(out, frames) : 0; }

 private:
  std::string path_;
  SoundFormat format_;
  std::unique_ptr<MediaSource> media_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

std::unique_ptr<DigitizerSource> MakeMovieFileSource(const std::string& path) {
  return std::make_unique<MovieFileSource>(path);
}

}  // namespace kelvora::capture
