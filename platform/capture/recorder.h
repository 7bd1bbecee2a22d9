// Recording to a QuickTime movie with libavformat's mov muxer: the video
// channel's frames with the chosen compressor, and the sound channel's
// sound. The file is written in fragments, so what was written before a
// failure or a crash stays playable.
#pragma once

#include <memory>
#include <string>

#include "platform/capture/codecs.h"

namespace kvcapture {

struct CompressionSettings {
  int16_t depth = 32;
  CodecComponent compressor = 0;
  CodecQ spatialQuality = codecNormalQuality;
  CodecQ temporalQuality = 0;
  int32_t keyFrameRate = 0;
};

class MovieRecorder {
 public:
  // Opens the file and writes its header; null (and the reason) when the
  // file or the encoder cannot be had. volume: 0 silences the sound; a
  // negative volume records no sound track.
  static std::unique_ptr<MovieRecorder> Start(const std::string& path, int width, int height, double framesPerSecond,
                                              const CompressionSettings& compression, double volume, std::string* why);
  ~MovieRecorder();

  // A frame of 32-bit pixels (byte 0 unused, then red, green, blue) at the
  // given time since the recording began, with the sound up to then.
  // False once writing failed (the disk full, the file gone).
  bool AddFrame(const unsigned char* pixels, long rowBytes, double seconds);
  // Writes what the encoders hold and closes the file; false when anything
  // could not be written.
  bool Finish();
  const std::string& error() const { return error_; }

  struct Impl;

 private:
  explicit MovieRecorder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::string error_;
};

}  // namespace kvcapture
