// Recording to a QuickTime movie with libavformat's mov muxer: the video
// channel's frames with the chosen compressor, and the sound channel's
// sound. The file is written in fragments, so what was written before a
// failure or a crash stays playable.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/capture/media/codecs.h"
#include "platform/capture/media/sound_format.h"

namespace kelvora::capture {

struct CompressionSettings {
  int16_t depth = 32;
  CodecComponent compressor = 0;
  CodecQ spatialQuality = codecNormalQuality;
  CodecQ temporalQuality = 0;
  int32_t keyFrameRate = 0;
};

class MovieRecorder {
 public:
  // Where the sound comes from: fills out with up to `frames` sample
  // frames of 16-bit samples at the sound format's rate, its channels
  // interleaved, and answers how many; the rest is silence.
  using SoundFeed = std::function<size_t(int16_t* out, size_t frames)>;

  // Opens the file and writes its header; null (and the reason) when the
  // file or the encoder cannot be had. Without a sound feed the movie has
  // no sound track, else one in the sound format (8-bit samples are
  // written unsigned, as QuickTime keeps them); with a size of 0 x 0, no
  // video track (sound alone).
  static std::unique_ptr<MovieRecorder> Start(const std::string& path, int width, int height, double framesPerSecond,
                                              const CompressionSettings& compression, SoundFeed sound,
                                              const SoundFormat& soundFormat, std::string* why);
  ~MovieRecorder();

  // A frame of 32-bit pixels (byte 0 unused, then red, green, blue) at the
  // given time since the recording began, with the sound up to then.
  // False once writing failed (the disk full, the file gone).
  bool AddFrame(const unsigned char* pixels, long rowBytes, double seconds);
  // The sound up to the given time, for a movie of sound alone.
  bool AddSound(double seconds);
  bool HasPictures() const;
  // Writes what the encoders hold and closes the file, the last frame
  // lasting until endSeconds (by default one frame's time), the sound up
  // to it; false when anything could not be written.
  bool Finish(double endSeconds = -1);
  const std::string& error() const { return error_; }

  struct Impl;

 private:
  explicit MovieRecorder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::string error_;
};

}  // namespace kelvora::capture
