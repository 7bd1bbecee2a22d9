// Video decoded with FFmpeg: a movie file, or a V4L2 camera through
// libavdevice. Decoding runs on the caller's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct AVFrame;

namespace kelvora::capture {

class MediaSource {
 public:
  static std::unique_ptr<MediaSource> OpenFile(const std::string& path, std::string* error);
  // A V4L2 camera in the given mode (FFmpeg's video_size, framerate and
  // input_format; empty strings keep the device's own), opened without
  // blocking: reads never wait for the next frame.
  struct CameraMode {
    std::string videoSize, frameRate, inputFormat;
  };
  static std::unique_ptr<MediaSource> OpenCamera(const std::string& device, const CameraMode& mode,
                                                 std::string* error);
  // The default ALSA capture device, for sound only.
  static std::unique_ptr<MediaSource> OpenMicrophone(std::string* error);
  ~MediaSource();

  enum class Status { kFrame, kNoNewFrame, kEnd, kFailed };
  // The next frame in file order.
  Status ReadNext();
  // Every frame that has arrived, keeping the newest (cameras); frames
  // older than the newest are not decoded where the codec allows.
  Status ReadNewest();
  // As ReadNewest, but when nothing has arrived waits up to `seconds` for
  // the next frame (one frame per grab).
  Status WaitNewest(double seconds);
  // Frames up to the given stream time, keeping the last one (real-time
  // playback of a file).
  Status ReadUntil(double seconds);

  bool HasFrame() const;
  // Scales the last frame read to width x height, as 32-bit pixels with
  // byte 0 unused and then red, green, blue.
  bool Draw(unsigned char* base, long rowBytes, int width, int height);

  // Sound: 16-bit mono samples at kSoundRate, decoded as the input is read.
  static constexpr int kSoundRate = 44100;
  bool HasSound() const;
  size_t TakeSound(int16_t* out, size_t count);  // the number taken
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
