// The Kelvora xtra: its instance record, its two interfaces and the table
// of Lingo methods that the scripting interface dispatches.
#pragma once

#include "platform/capture/components.h"
#include "platform/capture/quickdraw.h"
#include "platform/gdi/gdi.h"
#include "platform/moa/moa.h"

namespace kelvora {
struct BlobScratch;
}

// All state of one Lingo object. The host allocates the record zero-filled,
// with the object header set, and runs MoaCreate_TStdXtra on it; the record
// stays plain data so that raw host memory is a valid record.
struct TStdXtra {
  MoaObject moa;  // the host's object header

  IMoaHandle* pHandle;
  IMoaAppInfo* pAppInfo;
  IMoaMmValue* pMmValue;  // InitVideo's arguments, result and alerts; cast symbols
  IMoaMmUtils* pMmUtils;  // every other method's arguments and results
  IMoaMmList* pMmList;
  IMoaMmListIntegers* pMmListIntegers;  // null when the host offers none
  IMoaMmGC* pMmGC;  // the stage's graphics context, from InitVideo on
  IMoaDrPlayer* pDrPlayer;
  IMoaDrMovie* pDrMovie;  // the movie active at creation: alerts and quit go here
  IMoaDrCast* pDrCast;  // held only during one cast-member exchange
  IMoaDrCastMem* pDrCastMem;  // held only during one cast-member exchange
  IMoaDrUtils* pDrUtils;

  // Random table of the random filters: slot 0 is the amount that slots
  // 1 to 255 were filled for.
  MoaLong randoms[270];

  MoaMmValue gTempArg, gTempArg2, gTempArg3;

  ComponentDescription theDesc;
  Component sgCompID;
  SeqGrabComponent gSeqGrabber;
  SGChannel gVideoChannel;
  SGChannel gSoundChannel;

  Rect myrect;  // the capture rect: bounds of all five buffers

  GWorldPtr videogworld;  // live frame
  GWorldPtr videogworld2;  // reference frame
  GWorldPtr videogworld3;  // averaging accumulator
  GWorldPtr videogworld4;  // scratch buffer
  GWorldPtr videogworld5;  // capture target
  PixMapHandle videoPixMapH, videoPixMapH2, videoPixMapH3, videoPixMapH4, videoPixMapH5;

  VideoDigitizerComponent digi;
  MoaLong video;  // 1: live capture; 0: stage-window mode or nothing started

  MoaRect findrect, lookrect;  // the pair FollowAreas works on
  MoaRect rects[21];  // FollowAreas' rects, from slot 1

  MoaDrMediaInfo newmediainfo;
  MoaMmSymbol lablesymbol, formatsymbol;

  kelvora::BlobScratch* blobScratch;  // the blob methods' tables, from the first that needs them
};

// Process-wide values, shared by all records.
extern HWND hwnd;  // the stage window, set by the latest InitVideo
extern HDC hDC;  // its device context
extern HDC videoHDC;  // the live frame's device context
extern void* gXtraFileRef;  // the loaded module's handle
extern MoaLong DllgXtraInterfaceCount;  // live interface objects

MoaError MoaCreate_TStdXtra(MoaObject* obj);
void MoaDestroy_TStdXtra(MoaObject* obj);

// What both interface objects share: the owning record and the reference
// rules. Each own reference holds one reference on the record, and the
// object's existence one more, so the record outlives its interfaces.
template <class Interface>
class TStdXtraInterface : public Interface {
 public:
  explicit TStdXtraInterface(TStdXtra* owner) : pObj(owner) {}

  MoaError QueryInterface(const MoaInterfaceID* iid, void** out) override {
    return pObj->moa.table->QueryInterface(&pObj->moa, iid, out);
  }
  MoaUlong AddRef() override {
    pObj->moa.table->AddRef(&pObj->moa);
    return MoaUlong(++refCount);
  }
  MoaUlong Release() override {
    TStdXtra* const owner = pObj;
    const MoaLong left = --refCount;
    if (left == 0) {
      IMoaCalloc* const calloc = owner->moa.pCalloc;
      this->~TStdXtraInterface();
      calloc->NRFree(this);
      --DllgXtraInterfaceCount;
      owner->moa.table->Release(&owner->moa);
    }
    owner->moa.table->Release(&owner->moa);
    return MoaUlong(left);
  }

  TStdXtra* pObj;
  MoaLong refCount = 1;

 protected:
  virtual ~TStdXtraInterface() = default;
};

class TStdXtra_IMoaRegister final : public TStdXtraInterface<IMoaRegister> {
 public:
  using TStdXtraInterface::TStdXtraInterface;
  MoaError Register(IMoaCache* cache, IMoaDict* xtraDict) override;
};

class TStdXtra_IMoaMmXScript final : public TStdXtraInterface<IMoaMmXScript> {
 public:
  using TStdXtraInterface::TStdXtraInterface;
  MoaError Call(MoaMmCallInfo* callPtr) override;

  // The method handlers, in selector order. Each takes the call record,
  // fills its result value or leaves it VOID, and returns 0.
  MoaError preInitVideo(MoaMmCallInfo* callPtr);
  MoaError InitVideo(MoaMmCallInfo* callPtr);
  MoaError CleanUp(MoaMmCallInfo* callPtr);
  MoaError GrabOneFrame(MoaMmCallInfo* callPtr);
  MoaError ShowVideo(MoaMmCallInfo* callPtr);
  MoaError Blur(MoaMmCallInfo* callPtr);
  MoaError GrabSomeFrames(MoaMmCallInfo* callPtr);
  MoaError TrackColors(MoaMmCallInfo* callPtr);
  MoaError SelectColorPixels(MoaMmCallInfo* callPtr);
  MoaError CountColorPixels(MoaMmCallInfo* callPtr);
  MoaError GetAverageColor(MoaMmCallInfo* callPtr);
  MoaError ReplaceColorPixels(MoaMmCallInfo* callPtr);
  MoaError SelectChangePixels(MoaMmCallInfo* callPtr);
  MoaError CountChangePixels(MoaMmCallInfo* callPtr);
  MoaError TrackColorBlobs(MoaMmCallInfo* callPtr);
  MoaError TrackChangeBlobs(MoaMmCallInfo* callPtr);
  MoaError FollowAreas(MoaMmCallInfo* callPtr);
  MoaError SetPixel(MoaMmCallInfo* callPtr);
  MoaError getcolors(MoaMmCallInfo* callPtr);
  MoaError getgrays(MoaMmCallInfo* callPtr);
  MoaError getallgrays(MoaMmCallInfo* callPtr);
  MoaError getallcolors(MoaMmCallInfo* callPtr);
  MoaError GrabToCast(MoaMmCallInfo* callPtr);
  MoaError Remember(MoaMmCallInfo* callPtr);
  MoaError VideoSettings(MoaMmCallInfo* callPtr);
  MoaError GetVideoSettings(MoaMmCallInfo* callPtr);
  MoaError SetVideoSettings(MoaMmCallInfo* callPtr);
  MoaError SoundSettings(MoaMmCallInfo* callPtr);
  MoaError GetSoundSettings(MoaMmCallInfo* callPtr);
  MoaError SetSoundSettings(MoaMmCallInfo* callPtr);
  MoaError DoRecord(MoaMmCallInfo* callPtr);
  MoaError StopRecord(MoaMmCallInfo* callPtr);
  MoaError setparams(MoaMmCallInfo* callPtr);
  MoaError getparams(MoaMmCallInfo* callPtr);
  MoaError getcompressionlist(MoaMmCallInfo* callPtr);
  MoaError getcompression(MoaMmCallInfo* callPtr);
  MoaError setcompression(MoaMmCallInfo* callPtr);
  MoaError flip(MoaMmCallInfo* callPtr);
};

MoaError Build_TStdXtra_IMoaRegister(TStdXtra* record, void** out);
MoaError Build_TStdXtra_IMoaMmXScript(TStdXtra* record, void** out);

// One row per registered method line; the row's index is its selector.
// Row 0 is the object's creation, which the host handles.
//
// Each row also says what its arguments must look like, for a host that
// warns of calls it cannot read (the player's --warn): registered as the
// "argumentShapes" entry beside the method table, a line per method, its
// name then the shape. A shape is "{flags} " (starts: an answer of 0
// starts the object's video; stops: it ends it; any: the method works
// without video), then the arguments, separated by " | ", each a pattern
// and the words that say it, "PATTERN = words". Patterns:
//   i  a number (integers; floats convert)   r  a rect    p  a point
//   s  a string                                l  any list
//   [a b c]  a list of exactly those items     [(a b)]  a list of groups of a, b
using MethodHandler = MoaError (TStdXtra_IMoaMmXScript::*)(MoaMmCallInfo*);
struct MethodRow {
  const char* line;  // the registered line, exactly
  MethodHandler handler;
  const char* shape = "";  // the arguments' shape
};
inline constexpr int kMethodCount = 37;
inline constexpr const char* kVersionInfo = "xtra Kelvora -- version 2.0";

// clang-format off
inline constexpr MethodRow kMethodTable[kMethodCount + 1] = {
    {"new object me",
     nullptr},
    {"InitVideo object me,  int method, any sourceRect, int videoSource -- Start the video , specify the method,rect and source",
     &TStdXtra_IMoaMmXScript::preInitVideo,
     "{starts any} i = the method, an integer | r = the capture rect | i = the video source, an integer"},
    {"CleanUp me-- Close up the video ",
     &TStdXtra_IMoaMmXScript::CleanUp,
     "{stops any}"},
    {"GrabOneFrame object me  -- Grabs a frame of video for display or tracking ",
     &TStdXtra_IMoaMmXScript::GrabOneFrame,
     ""},
    {"ShowVideo object me , any -- Displays the video on screen and returns the color under the mouse. Expects a list of rects orgenized [sourceRect,targetRect...]",
     &TStdXtra_IMoaMmXScript::ShowVideo,
     "[(r r)] = a list of rects in pairs: [sourceRect, targetRect, ...]"},
    {"Filter object me ,list --filters the videousing method  by the amount  specified",
     &TStdXtra_IMoaMmXScript::Blur,
     "[([i i])] = a list of [method, amount] passes"},
    {"GrabSomeFrames object me,int method,int frames   -- Grabs and averages a number of frames ",
     &TStdXtra_IMoaMmXScript::GrabSomeFrames,
     "i = the method, an integer | i = the number of frames"},
    {"TrackColors object me ,int sampleSize , any  -- tracks  colors specified by the user  expects lists [[R,G,B,searchRect]...] ",
     &TStdXtra_IMoaMmXScript::TrackColors,
     "i = the sample size, an integer | [([i i i r])] = a list of [R, G, B, searchRect] entries"},
    {"SelectColorPixels object me , any  -- returns all pixels of colors specified by the user expects lists [[R,G,B, similarity, searchRect]...] ",
     &TStdXtra_IMoaMmXScript::SelectColorPixels,
     "[([i i i i r])] = a list of [R, G, B, similarity, searchRect] entries"},
    {"CountColorPixels object me , any  -- returns the number of pixels that are close to color specified by the user, expects lists [[R,G,B, similarity, searchRect]...] ",
     &TStdXtra_IMoaMmXScript::CountColorPixels,
     "[([i i i i r])] = a list of [R, G, B, similarity, searchRect] entries"},
    {"GetAverageColor object me , any  -- returns the average color of the pixels in the rect specified by the user, expects list [searchRect,searchRect...] returns list[R,G,B,R,G,B...]",
     &TStdXtra_IMoaMmXScript::GetAverageColor,
     "[(r)] = a list of rects"},
    {"ReplaceColorPixels object me , any  -- replaces all pixels of colors specified by the user with a color specified by the user, expects lists [[R,G,B, similarity, searchRect,R,G,B]...] ",
     &TStdXtra_IMoaMmXScript::ReplaceColorPixels,
     "[([i i i i r i i i])] = a list of [R, G, B, similarity, searchRect, R, G, B] entries"},
    {"SelectChangePixels object me , any  -- returns  pixels according to amount of change, expects lists [[changeAmount, searchRect]...] ",
     &TStdXtra_IMoaMmXScript::SelectChangePixels,
     "[([i r])] = a list of [changeAmount, searchRect] entries"},
    {"CountChangePixels object me , any  -- returns the number of  that have changed enough from a reference frame, expects lists [[changeAmount, searchRect]...] ",
     &TStdXtra_IMoaMmXScript::CountChangePixels,
     "[([i r])] = a list of [changeAmount, searchRect] entries"},
    {"TrackColorBlobs object me , any  -- returns all blobs of colors specified by the user expects lists [[R,G,B, similarity, searchRect]...] ",
     &TStdXtra_IMoaMmXScript::TrackColorBlobs,
     "[([i i i i r])] = a list of [R, G, B, similarity, searchRect] entries"},
    {"TrackChangeBlobs object me , any -- returns all blobs of pixels that have changed, expects lists [[ similarity, searchRect]...",
     &TStdXtra_IMoaMmXScript::TrackChangeBlobs,
     "[([i r])] = a list of [changeAmount, searchRect] entries"},
    {"FollowAreas object me,any -- Tracks a pattern in a defined area ",
     &TStdXtra_IMoaMmXScript::FollowAreas,
     "[(r r)] = a list of rects in pairs: [patternRect, searchRect, ...]"},
    {"SetColors me,int destination ,any pointList-- sets the color of a pixel at given points on stage or in the video ",
     &TStdXtra_IMoaMmXScript::SetPixel,
     "i = the destination, 1 (stage) or 2 (live frame) | [([p i i i i])] = a list of [point, R, G, B, alfa] entries"},
    {"GetColors object me,any -- returns the colors RGB  of specified points ",
     &TStdXtra_IMoaMmXScript::getcolors,
     "[(p)] = a list of points"},
    {"GetGrays object me,any -- returns the gray value of specified points ",
     &TStdXtra_IMoaMmXScript::getgrays,
     "[(p)] = a list of points"},
    {"GetAllGrays object me,any -- returns the gray value of all pixels in a rect ",
     &TStdXtra_IMoaMmXScript::getallgrays,
     "r = a rect"},
    {"GetAllColors object me,any -- returns the RGB colors of all pixels in a rect ",
     &TStdXtra_IMoaMmXScript::getallcolors,
     "r = a rect"},
    {"GrabToCast object me , any  -- Grabs portions of the video frame to a cast members expects a list[sourceRect,member..]",
     &TStdXtra_IMoaMmXScript::GrabToCast,
     "[(r i)] = a list of rects and member numbers: [sourceRect, member, ...]"},
    {"Remember object me , int -- Makes a refrence frame for future tracking  0 = from the current video or a member number",
     &TStdXtra_IMoaMmXScript::Remember,
     "i = 0 (the live frame) or a member number"},
    {"VideoSettings me-- Opens the Video Settings Dialog Box ",
     &TStdXtra_IMoaMmXScript::VideoSettings,
     ""},
    {"GetVideoSettings me-- Returns the current Video Settingsas a list",
     &TStdXtra_IMoaMmXScript::GetVideoSettings,
     ""},
    {"SetVideoSettings me,list settings-- Sets the current Video Settings expects a list you get from GetVideoSettings ",
     &TStdXtra_IMoaMmXScript::SetVideoSettings,
     "l = a list from GetVideoSettings or GetSoundSettings"},
    {"SoundSettings me-- Opens the Sound Settings Dialog Box ",
     &TStdXtra_IMoaMmXScript::SoundSettings,
     ""},
    {"GetSoundSettings me-- Returns the current Sound Settings as a list",
     &TStdXtra_IMoaMmXScript::GetSoundSettings,
     ""},
    {"SetSoundSettings me,list settings-- Sets the current Sound Settings expects a list you get from GetVideoSettings ",
     &TStdXtra_IMoaMmXScript::SetSoundSettings,
     "l = a list from GetVideoSettings or GetSoundSettings"},
    {"Record me, string filename, int duration,  int recordSound,int recordVideo---  filename - ? for dialog  or filename,  duration- in seconds or 0 and then use StopRecord ",
     &TStdXtra_IMoaMmXScript::DoRecord,
     "s = the file name, a string (\"?\" for the dialog) | i = the duration in seconds | i = an integer | i = an integer"},
    {"StopRecord me,  ---  Stops recoding ",
     &TStdXtra_IMoaMmXScript::StopRecord,
     ""},
    {"SetParams me , int input ,int hue, int saturation, int brightness,int contrast, int sharpness,int standard-- Sets the video parameters ",
     &TStdXtra_IMoaMmXScript::setparams,
     "i = an integer | i = an integer | i = an integer | i = an integer | i = an integer | i = an integer | i = an integer"},
    {"GetParams me --- Returns the current video parameters in a list of[input , hue,saturation,brightness,contrast,sharpness]",
     &TStdXtra_IMoaMmXScript::getparams,
     ""},
    {"GetCompressionList me --- Returns a list with the available compression codecs available",
     &TStdXtra_IMoaMmXScript::getcompressionlist,
     "{any}"},
    {"GetCompression me --- Returns a list with the current compression settings[codecNo,depth,spatialQuality,temporalQuality,keyFrameRate] ",
     &TStdXtra_IMoaMmXScript::getcompression,
     ""},
    {"SetCompression me , list compressionSettings --- Sets the compression settings expects list with [codecNo,depth,spatialQuality,temporalQuality,keyFrameRate] ",
     &TStdXtra_IMoaMmXScript::setcompression,
     "[i i i i i] = a list [codec, depth, spatial quality, temporal quality, key frame rate]"},
    {"Flip me, int horizontal,int vertical  ---  Flips the video horizontally and/or vertically",
     &TStdXtra_IMoaMmXScript::flip,
     "i = horizontal, an integer | i = vertical, an integer"},
};
// clang-format on

inline constexpr MoaClassID CLSID_TStdXtra{
    0x097f2ed3, 0x0ff4, 0x4704, {0x99, 0x30, 0xaf, 0x1f, 0xd2, 0x62, 0x43, 0x0d}};
inline constexpr MoaLong kTStdXtraClassVersion = 0x080501C0;

// The short beep a method sounds when the platform refuses a setting or a
// request (SysBeep's duration, in ticks).
inline constexpr int16_t kShortBeep = 10;

// The five entry points the host finds by name in the module; nothing
// else leaves it.
#define KELVORA_EXPORT extern "C" __attribute__((visibility("default")))
KELVORA_EXPORT MoaError DllGetClassForm(const MoaClassID* classId, MoaUlong* recordSize, MoaCreateProc* create,
                                        MoaDestroyProc* destroy);
KELVORA_EXPORT MoaError DllGetClassInfo(IMoaCalloc* calloc, MoaClassInterfaceInfo** info);
KELVORA_EXPORT MoaError DllGetInterface(MoaObject* obj, const MoaClassID* classId, const MoaInterfaceID* iid,
                                        void** out);
KELVORA_EXPORT MoaError DllGetClassObject(const MoaClassID* classId, const MoaInterfaceID* iid, void** out);
KELVORA_EXPORT MoaError DllCanUnloadNow();
