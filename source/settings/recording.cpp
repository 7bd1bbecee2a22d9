// Recording to a movie file and the compression it uses: Record,
// StopRecord, GetCompressionList, GetCompression and SetCompression.
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/capture/capture_platform.h"
#include "source/xtra/arguments.h"
#include "source/valuechecker.h"

using namespace kelvora;

namespace {

constexpr MoaLong kFileNameCapacity = 254;
constexpr size_t kLongestPath = 4096;  // PATH_MAX: no longer name names a file
constexpr OSType kCreator = 0x54564F44;  // "TVOD"
constexpr long kCreateFlags = createMovieFileDontCreateMovie | createMovieFileDontOpenFile | createMovieFileDontCreateResFile;
constexpr long kVideoUsage = seqGrabRecord | seqGrabPreview | seqGrabPlayDuringRecord;
constexpr long kSoundUsage = seqGrabRecord;

// A length-prefixed copy of a text.
void ToPascal(const std::string& text, unsigned char* out, size_t capacity) {
  const size_t n = std::min(text.size(), capacity);
  out[0] = uint8_t(n);
  std::memcpy(out + 1, text.data(), n);
}

void Recover(TStdXtra* x) {
  SGPause(x->gSeqGrabber, 0);
  SGStartPreview(x->gSeqGrabber);
}

void StopRecording(TStdXtra* x) {
  if (x->video != 1) return;
  SGStop(x->gSeqGrabber);
  SGSetChannelUsage(x->gVideoChannel, kVideoUsage);
  SGSetChannelUsage(x->gSoundChannel, kSoundUsage);
  SGStartPreview(x->gSeqGrabber);
}

// The position (from 0) of the last name-list entry whose whole type name
// equals the beginning of T; 0 when none does.
int PositionOf(const CodecNameSpecList& list, const unsigned char* T) {
  int position = 0;
  for (int i = 0; i < list.count; ++i) {
    const unsigned char* E = list.list[size_t(i)].typeName;
    bool match = true;
    for (int k = 1; k <= E[0] && match; ++k) match = E[k] == T[k];
    if (match) position = i;
  }
  return position;
}

}  // namespace

MoaError TStdXtra_IMoaMmXScript::DoRecord(MoaMmCallInfo* callPtr) {
  TStdXtra* x = pObj;
  LingoCall lingo(x, callPtr);
  // A file name that is no text leaves the buffer as it started.
  // The name is read whole: one longer than the file name buffer would be
  // cut, and the shorter name could replace another file, so it is
  // refused with an alert naming it, and nothing is changed.
  std::vector<char> whole(kLongestPath + 1, '\0');
  char name[kFileNameCapacity + 1] = "hack?.mov";
  if (x->pMmUtils->ValueToString(&lingo.Arg(1), whole.data(), MoaLong(whole.size())) == kMoaErr_NoErr) {
    const size_t length = strnlen(whole.data(), whole.size());
    if (length >= kFileNameCapacity) {
      const std::string said = "The movie file name is too long to record to (" + std::to_string(length) +
                               " bytes, at most " + std::to_string(kFileNameCapacity - 1) + "): " +
                               std::string(whole.data(), length);
      Alert(x, said.c_str());
      return kMoaErr_NoErr;
    }
    std::memcpy(name, whole.data(), length + 1);
  }
  const MoaLong duration = lingo.Integer(2);
  // What is recorded: the pictures, the sound or both; both 0 records
  // both, as stored movies may ask.
  const MoaLong recordVideo = lingo.Integer(4);
  const MoaLong recordSound = lingo.Integer(3);
  const bool pictures = recordVideo != 0 || recordSound == 0;
  const bool sound = recordSound != 0 || recordVideo == 0;
  // A negative duration has no meaning: nothing is recorded.
  if (duration < 0) return kMoaErr_NoErr;

  FSSpec spec{};
  bool confirmed;
  if (name[0] == '?') {
    unsigned char prompt[64], defaultName[64];
    ToPascal("Save new movie file as:", prompt, 63);
    ToPascal("Kelvora Movie.mov", defaultName, 63);
    StandardFileReply reply{};
    StandardPutFile(prompt, defaultName, &reply);
    spec = reply.sfFile;
    confirmed = reply.sfGood;
  } else {
    unsigned char pascal[256];
    ToPascal(std::string(name, strnlen(name, kFileNameCapacity)), pascal, kFileNameCapacity);
    FSMakeFSSpec(0, 0, pascal, &spec);
    confirmed = true;
  }
  SGStop(x->gSeqGrabber);
  if (!confirmed) return Recover(x), kMoaErr_NoErr;
  if (SGSetDataOutput(x->gSeqGrabber, &spec, seqGrabToDisk) != noErr) return Recover(x), kMoaErr_NoErr;
  SGUpdate(x->gSeqGrabber, nullptr);
  DeleteMovieFile(&spec);
  if (CreateMovieFile(&spec, kCreator, smSystemScript, kCreateFlags, nullptr, nullptr) != noErr)
    return Recover(x), kMoaErr_NoErr;
  FlushEvents(mDownMask | mUpMask, 0);
  // The file of a timed recording holds exactly its duration.
  const uint64_t ticks = uint64_t(duration) * 60;
  SGSetMaximumRecordTime(x->gSeqGrabber, (unsigned long)ticks);
  // The channels' usages say what the recording takes; StopRecord gives
  // them back their own.
  SGSetChannelUsage(x->gVideoChannel, pictures ? kVideoUsage : kVideoUsage & ~seqGrabRecord);
  SGSetChannelUsage(x->gSoundChannel, sound ? kSoundUsage : 0);
  if (SGStartRecord(x->gSeqGrabber) != noErr) {
    SGSetChannelUsage(x->gVideoChannel, kVideoUsage);
    SGSetChannelUsage(x->gSoundChannel, kSoundUsage);
    return Recover(x), kMoaErr_NoErr;
  }
  if (duration == 0) return kMoaErr_NoErr;  // goes on with every grab until StopRecord

  // Timed: the grabber works for duration x 60 ticks, one idle every
  // thirtieth of a second on a fixed schedule, so the idles keep pace with
  // the clock rather than drift behind it.
  const uint32_t start = TickCount();
  const auto begun = std::chrono::steady_clock::now();
  ComponentResult err = noErr;
  for (int64_t k = 1; uint64_t(TickCount() - start) < ticks && err == noErr && !StopRequested(); ++k) {
    err = SGIdle(x->gSeqGrabber);
    std::this_thread::sleep_until(begun + std::chrono::microseconds(k * 1000000 / 30));
  }
  StopRecording(x);
  if (err == eofErr) Recover(x);
  return kMoaErr_NoErr;
}

MoaError TStdXtra_IMoaMmXScript::StopRecord(MoaMmCallInfo*) {
  StopRecording(pObj);
  return kMoaErr_NoErr;
}

MoaError TStdXtra_IMoaMmXScript::getcompressionlist(MoaMmCallInfo* callPtr) {
  LingoCall lingo(pObj, callPtr);
  ListBuilder result = lingo.ResultList();
  CodecNameSpecListPtr list = nullptr;
  GetCodecNameList(&list, 1);
  for (int i = 0; list && i < list->count; ++i) {
    const unsigned char* t = list->list[size_t(i)].typeName;
    OwnedValue name(lingo.values());
    lingo.values()->StringToValue(std::string(reinterpret_cast<const char*>(t + 1), t[0]).c_str(), name.fill());
    result.Append(name.get());
  }
  DisposeCodecNameList(list);
  return kMoaErr_NoErr;
}

MoaError TStdXtra_IMoaMmXScript::getcompression(MoaMmCallInfo* callPtr) {
  TStdXtra* x = pObj;
  LingoCall lingo(x, callPtr);
  ListBuilder result = lingo.ResultList();
  int16_t depth = 0;
  CodecComponent compressor = 0;
  CodecQ spatial = 0, temporal = 0;
  long keyFrameRate = 0;
  if (SGGetVideoCompressor(x->gVideoChannel, &depth, &compressor, &spatial, &temporal, &keyFrameRate) != noErr)
    SysBeep(kShortBeep);
  CodecInfo info{};
  if (GetCodecInfo(&info, 0, compressor) != noErr) SysBeep(kShortBeep);
  CodecNameSpecListPtr list = nullptr;
  GetCodecNameList(&list, 1);
  const int position = list ? PositionOf(*list, info.typeName) : 0;
  for (MoaLong v : {MoaLong(position + 1), MoaLong(depth), MoaLong(spatial), MoaLong(temporal), MoaLong(keyFrameRate)})
    result.AppendInteger(v);
  DisposeCodecNameList(list);
  return kMoaErr_NoErr;
}

MoaError TStdXtra_IMoaMmXScript::setcompression(MoaMmCallInfo* callPtr) {
  TStdXtra* x = pObj;
  LingoCall lingo(x, callPtr);
  lingo.ResultList();
  const ListView items = lingo.List(1);
  // Five items, and a codecNo inside the name list; anything else changes nothing.
  if (items.Count() < 5) return SysBeep(kShortBeep), kMoaErr_NoErr;
  const MoaLong codecNo = items.IntegerAt(1);
  const auto depth = int16_t(items.IntegerAt(2));
  const auto spatial = CodecQ(items.IntegerAt(3)), temporal = CodecQ(items.IntegerAt(4));
  const MoaLong keyFrameRate = items.IntegerAt(5);
  CodecNameSpecListPtr list = nullptr;
  if (GetCodecNameList(&list, 1) != noErr || list == nullptr || codecNo < 1 || codecNo > list->count) {
    DisposeCodecNameList(list);
    return SysBeep(kShortBeep), kMoaErr_NoErr;
  }
  const CodecComponent compressor = list->list[size_t(codecNo) - 1].codec;
  DisposeCodecNameList(list);
  SGStop(x->gSeqGrabber);
  if (SGSetVideoCompressor(x->gVideoChannel, depth, compressor, spatial, temporal, keyFrameRate) != noErr)
    SysBeep(kShortBeep);
  if (x->video == 1) SGStartPreview(x->gSeqGrabber);
  return kMoaErr_NoErr;
}
