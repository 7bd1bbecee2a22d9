// Compressors for recording: the FFmpeg video encoders of a fixed list of
// candidates that this machine's FFmpeg has and the mov muxer takes, found
// at run time, in a stable order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/capture/capture_platform.h"

namespace kelvora::capture {

struct Compressor {
  CodecComponent id;
  CodecType type;
  std::string typeName;  // what GetCompressionList shows
  std::string encoder;  // FFmpeg's name of the encoder
};
// The compressors of this machine, in the order of the name list.
const std::vector<Compressor>& Compressors();
const Compressor* FindCompressor(CodecComponent id);
// The compressor a new video channel records with.
CodecComponent DefaultCompressor();

}  // namespace kelvora::capture
