/*
 * Builds a table of usable encoders on first use and answers the lookups here from it. Callers
 * keep only a hashed identifier, which FindCompressor turns back into a table entry. The global
 * functions copy entries out as Pascal strings, while EncoderOf gives the name FFmpeg knows.
 */
#include "platform/capture/media/codecs.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstring>

#include "platform/capture/capture_host.h"

namespace kelvora::capture {

namespace {

struct Candidate {
  const char* encoder;
  const char* typeName;
  OSType type;
};

// Encoders known to record well from our frames, in the order users see.
constexpr Candidate kCandidates[] = {
    {"rawvideo", "None", FourCC("raw ")},
    {"mjpeg", "Motion JPEG", FourCC("jpeg")},
    {"png", "PNG", FourCC("png ")},
    {"libx264", "H.264", FourCC("avc1")},
    {"mpeg4", "MPEG-4 Video", FourCC("mp4v")},
    {"qtrle", "Animation", FourCC("rle ")},
    {"prores_ks", "Apple ProRes 422", FourCC("apcn")},
    {"svq1", "Sorenson Video", FourCC("SVQ1")},
};

// A compressor's identifier: its encoder's name hashed, so saved settings
// name the same compressor in every run.
CodecComponent IdOf(const char* encoder) {
  // 32-bit FNV-1a, where unsigned wraparound is intended. Changing an encoder string or this
  // arithmetic changes the identifier, so saved settings would no longer find their compressor.
  uint32_t h = 2166136261u;
  for (const char* c = encoder; *c; ++c) h = (h ^ uint8_t(*c)) * 16777619u;
  return h;
}

void PutPascal(unsigned char* out, const std::string& text) {
  // Cut to 31 bytes, so with the length byte at most 32 are written, and no terminator: "H.264"
  // becomes 5 and its five characters.
  const size_t n = std::min<size_t>(text.size(), 31);
  out[0] = uint8_t(n);
  std::memcpy(out + 1, text.data(), n);
}

}  // namespace

const std::vector<Compressor>& Compressors() {
  // Filled once and never changed, so pointers from FindCompressor stay valid.
  static const std::vector<Compressor> found = [] {
    std::vector<Compressor> out;
    const AVOutputFormat* mov = av_guess_format("mov", nullptr, nullptr);
    for (const Candidate& c : kCandidates) {
      const AVCodec* codec = avcodec_find_encoder_by_name(c.encoder);
      // The query can also answer with a negative code for "unknown"; only a definite 1 lets the
      // encoder in.
      if (codec == nullptr || mov == nullptr || avformat_query_codec(mov, codec->id, FF_COMPLIANCE_NORMAL) != 1)
        continue;
      out.push_back(Compressor{IdOf(c.encoder), c.type, c.typeName, c.encoder});
    }
    return out;
  }();
  return found;
}

const Compressor* FindCompressor(CodecComponent id) {
  for (const Compressor& c : Compressors())
    if (c.id == id) return &c;
  return nullptr;
}

CodecComponent DefaultCompressor() {
  // Motion JPEG if present, otherwise the first entry in candidate order, or 0 when the table is
  // empty.
  for (const Compressor& c : Compressors())
    if (c.encoder == "mjpeg") return c.id;
  return Compressors().empty() ? 0 : Compressors().front().id;
}

}  // namespace kelvora::capture

OSErr GetCodecNameList(CodecNameSpecListPtr* list, int16_t) {
  // The caller owns the list until it passes it to DisposeCodecNameList.
  auto* out = new CodecNameSpecList{};
  for (const kelvora::capture::Compressor& c : kelvora::capture::Compressors()) {
    CodecNameSpec spec{c.id, c.type, {}, nullptr};
    kelvora::capture::PutPascal(spec.typeName, c.typeName);
    out->list.push_back(spec);
  }
  out->count = int16_t(out->list.size());
  *list = out;
  return noErr;
}

OSErr DisposeCodecNameList(CodecNameSpecListPtr list) {
  delete list;
  return noErr;
}

OSErr GetCodecInfo(CodecInfo* info, CodecType cType, CodecComponent codec) {
  const kelvora::capture::Compressor* c = kelvora::capture::FindCompressor(codec);
  // A cType of 0 accepts any type; on a mismatch info is left untouched.
  if (c == nullptr || (cType != 0 && cType != c->type)) return paramErr;
  kelvora::capture::PutPascal(info->typeName, c->typeName);
  info->cType = c->type;
  return noErr;
}

namespace kelvora::capture {

std::string EncoderOf(CodecComponent compressor) {
  const Compressor* c = FindCompressor(compressor);
  return c ? c->encoder : std::string();
}

}  // namespace kelvora::capture
