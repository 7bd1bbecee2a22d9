// Compressors for recording: the FFmpeg video encoders of a fixed list of
// candidates that this machine's FFmpeg has and the mov muxer takes, found
// at run time, in a stable order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/capture/components.h"
#include "platform/capture/quickdraw.h"

using CodecType = OSType;
using CodecQ = uint32_t;  // quality: 0 minimum, 256 low, 512 normal, 768 high, 1023 maximum, 1024 lossless

inline constexpr CodecQ codecMinQuality = 0, codecLowQuality = 256, codecNormalQuality = 512,
                        codecHighQuality = 768, codecMaxQuality = 1023, codecLosslessQuality = 1024;

struct CodecNameSpec {
  CodecComponent codec;
  CodecType cType;  // the four-character code the movie file stores
  unsigned char typeName[32];  // a length byte, then at most 31 characters
  char** name;  // unused: null
};
struct CodecNameSpecList {
  int16_t count;
  std::vector<CodecNameSpec> list;
};
using CodecNameSpecListPtr = CodecNameSpecList*;

OSErr GetCodecNameList(CodecNameSpecListPtr* list, int16_t showAll);
OSErr DisposeCodecNameList(CodecNameSpecListPtr list);

struct CodecInfo {
  unsigned char typeName[32];
  CodecType cType;
};
// The description of a compressor; cType 0 matches any type.
OSErr GetCodecInfo(CodecInfo* info, CodecType cType, CodecComponent codec);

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
