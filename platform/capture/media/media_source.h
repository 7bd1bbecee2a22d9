// Video decoded with FFmpeg: a movie file, or the default sound input
// through libavdevice. Decoding runs on the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/capture/media/sound_format.h"

struct AVFrame;

namespace kelvora::capture {

class MediaSource {
 public:
  static std::unique_ptr<MediaSource> OpenFile(const std::string& path, std::string* error);
  // An ALSA capture device at the format's rate and channels, for sound
  // only.
  static std::unique_ptr<MediaSource> OpenMicrophone(const SoundFormat& format, std::string* error);
  // The ALSA capture devices there are, "default" first.
  static std::vector<std::string> SoundInputs();
  ~MediaSource();

  enum class Status { kFrame, kNoNewFrame, kEnd, kFailed };
  // The next frame in file order.
  Status ReadNext();
  // Frames up to the given stream time, keeping the last one (real-time
  // playback of a file).
  Status ReadUntil(double seconds);

  bool HasFrame() const;
  // The frame last read is the file's last: nothing follows it.
  bool LastFrame() const;
  // Scales the last frame read to width x height, as 32-bit pixels with
  // byte 0 unused and then red, green, blue.
  bool Draw(unsigned char* base, long rowBytes, int width, int height);

  // Sound: 16-bit samples at the format's rate and channels (44100 mono
  // until set), decoded as the input is read; the channels interleaved.
  void SetSoundFormat(const SoundFormat& format);
  bool HasSound() const;
  size_t TakeSound(int16_t* out, size_t frames);  // the number of frames taken
  void PumpSound();  // a sound-only input: reads what has arrived
  const std::string& error() const { return error_; }

 public:
  struct Impl;

 private:
  explicit MediaSource(std::unique_ptr<Impl> impl);
  Status DecodeOne(AVFrame* into);
  void Keep(AVFrame* frame);
  std::unique_ptr<Impl> impl_;
  std::string error_;
};

}  // namespace kelvora::capture
