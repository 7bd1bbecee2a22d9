// InitVideo and CleanUp: the capture platform, the five frame buffers and,
// in live capture, the sequence grabber with its channels and digitizer.
#include "source/capture/capture_session.h"

#include "platform/capture/capture_platform.h"
#include "source/change/blob_scratch.h"
#include "source/xtra/arguments.h"
#include "source/valuechecker.h"

namespace kelvora {

namespace {

constexpr char kNoPlatform[] = "This Xtra requires the QuickTime extension. install it and try again.";
constexpr char kNoGrabber[] = "Couldn't find a Sequence Grabber Component to open.";
constexpr char kGrabberWontOpen[] = "Couldn't open the Sequence Grabber Component.";
constexpr char kGrabberWontInitialize[] = "Couldn't intialize the Sequence Grabber.";
constexpr char kNoBuffer[] = "Couldn't create an off screen buffer, maybe there is not enough memory.";
constexpr char kNoVideoChannel[] = "Couldn't open a video channel.";

constexpr long kVideoUsage = seqGrabRecord | seqGrabPreview | seqGrabPlayDuringRecord;  // 7
constexpr long kSoundUsage = seqGrabRecord;  // 1
// Fixed is 16.16 fixed point, so the shift by 16 makes this 30.0 frames a second.
constexpr Fixed kFrameRate = 30 << 16;
// ShortFixed is 8.8 fixed point: 0x0010 is 16/256, a sixteenth of full volume.
constexpr ShortFixed kSoundVolume = 0x0010;
// A display buffer: display memory far from the processor, then local
// display memory, then main memory.
bool NewDisplayBuffer(GWorldPtr* world, const Rect& bounds) {
  // Each pass trades speed for availability: the next kind of memory is tried only when the one
  // before gave no buffer. noNewDevice makes the buffer use the device passed in, hence
  // GetMainDevice().
  for (GWorldFlags flags : {noNewDevice | useDistantHdwrMem, noNewDevice | useLocalHdwrMem, noNewDevice | keepLocal})
    if (NewGWorld(world, 32, &bounds, nullptr, GetMainDevice(), flags) == noErr && *world) return true;
  return false;
}

bool NewMainMemoryBuffer(GWorldPtr* world, const Rect& bounds) {
  return NewGWorld(world, 32, &bounds, nullptr, nullptr, keepLocal) == noErr && *world;
}

// The video channel's digitizer becomes the videoSource-th digitizer of
// the platform's list, when there are that many.
void ChooseDigitizer(TStdXtra* x, MoaLong videoSource) {
  // The old instance is closed before the search, so digi is null whenever the list turns out too
  // short.
  if (x->digi) CloseComponent(x->digi);
  x->digi = nullptr;
  // Zeros in the other fields match any subtype and manufacturer. With videoSource 2 the first
  // step finds the first digitizer and the second step, starting from that one, finds the second.
  x->theDesc = ComponentDescription{videoDigitizerComponentType, 0, 0, 0, 0};
  Component chosen = nullptr;
  for (MoaLong step = 0; step < videoSource; ++step) {
    chosen = FindNextComponent(chosen, &x->theDesc);
    if (chosen == nullptr) return;  // past the last digitizer: the grabber's choice stays
  }
  x->digi = OpenComponent(chosen);
  if (x->digi) SGSetVideoDigitizerComponent(x->gVideoChannel, x->digi);
}

}  // namespace

// One buffer or the grabber is enough, so a start that failed half-way also counts as open and
// gets closed before the next one.
bool CaptureIsOpen(const TStdXtra* x) {
  return x->gSeqGrabber || x->videogworld || x->videogworld2 || x->videogworld3 || x->videogworld4 ||
         x->videogworld5;
}

void CloseCapture(TStdXtra* x) {
  // The channels belong to the grabber and must go before it is closed. In stage-window mode there
  // is no grabber and this is skipped.
  if (x->gSeqGrabber) {
    SGDisposeChannel(x->gSeqGrabber, x->gVideoChannel);
    SGDisposeChannel(x->gSeqGrabber, x->gSoundChannel);
    CloseComponent(x->gSeqGrabber);
  }
  // The handles are dead from here on; clearing them keeps every later
  // method from reaching freed buffers.
  x->gSeqGrabber = x->gVideoChannel = x->gSoundChannel = nullptr;
  for (GWorldPtr* world : {&x->videogworld, &x->videogworld2, &x->videogworld3, &x->videogworld4, &x->videogworld5}) {
    DisposeGWorld(*world);
    *world = nullptr;
  }
  // Each pixel map is part of its buffer and died with it, so the handles are only cleared, not
  // disposed of.
  x->videoPixMapH = x->videoPixMapH2 = x->videoPixMapH3 = x->videoPixMapH4 = x->videoPixMapH5 = nullptr;
  x->video = 0;
  // Reverse order of preInitVideo: QuickTime movies end before the QTML layer they run on.
  ExitMovies();
  TerminateQTML();
}

// Reads from hDC, which InitVideo sets, so it must have run. Source and target have the same size:
// left 10, top 20, right 330, bottom 260 copies 320 by 240 pixels from stage (10, 20) to (0, 0). A
// rect with bottom above top still gives a positive height.
void StageCopy(const TStdXtra* x, const Rect& grab) {
  const int width = grab.right - grab.left;
  const int height = grab.bottom > grab.top ? grab.bottom - grab.top : grab.top - grab.bottom;
  StretchBlt(LiveFrameDC(x), 0, 0, width, height, hDC, grab.left, grab.top, width, height, SRCCOPY);
}

// Numbers start at 1, hence n - 1; one outside 1 to 5 answers false before the arrays are read.
// The maps are tested too because InitVideo fills them only after all five buffers exist.
bool HasBuffers(const TStdXtra* x, std::initializer_list<int> buffers) {
  const GWorldPtr worlds[] = {x->videogworld, x->videogworld2, x->videogworld3, x->videogworld4, x->videogworld5};
  const PixMapHandle maps[] = {x->videoPixMapH, x->videoPixMapH2, x->videoPixMapH3, x->videoPixMapH4, x->videoPixMapH5};
  for (int n : buffers)
    if (n < 1 || n > 5 || worlds[n - 1] == nullptr || maps[n - 1] == nullptr) return false;
  return true;
}

HDC LiveFrameDC(const TStdXtra* x) { return HasBuffers(x, {1}) ? GetPortHDC(x->videogworld) : nullptr; }

}  // namespace kelvora

using namespace kelvora;

// InitializeQTML has to come before EnterMovies, and both before the QuickTime calls in InitVideo.
MoaError TStdXtra_IMoaMmXScript::preInitVideo(MoaMmCallInfo* callPtr) {
  // A second start without CleanUp closes the first capture.
  if (CaptureIsOpen(pObj)) CloseCapture(pObj);
  InitializeQTML(0);
  EnterMovies();
  return InitVideo(callPtr);
}

MoaError TStdXtra_IMoaMmXScript::InitVideo(MoaMmCallInfo* callPtr) {
  TStdXtra* x = pObj;
  LingoCall lingo(x, callPtr, x->pMmValue);
  // Every failure is fatal for the movie: the alert, the quit request, and
  // no result; what was made so far stays for CleanUp.
  auto fail = [x](const char* message) {
    AlertAndQuit(x, message);
    return kMoaErr_NoErr;
  };
  x->video = 0;
  x->sgCompID = nullptr;
  x->gSeqGrabber = x->gVideoChannel = x->gSoundChannel = nullptr;

  MoaLong method = lingo.Integer(1);
  if (method > 1) method = 1;
  const MoaRect sourceRect = lingo.RectArg(2);
  const MoaLong videoSource = lingo.Integer(3);
  x->myrect = ToQuickDrawRect(sourceRect);

  // The stage window, from the movie's graphics context.
  if (x->pMmGC) x->pMmGC->Release();
  x->pMmGC = nullptr;
  if (x->pDrMovie) x->pDrMovie->GetStageWindowGC(&x->pMmGC);
  MoaMmNativeGCInfo native{};
  if (x->pMmGC) x->pMmGC->GetNativeGCInfo(&native);
  hwnd = static_cast<HWND>(native.windowHandle);

  if (method != 0) {
    long version = 0;
    if (Gestalt(gestaltQuickTime, &version) != noErr) return fail(kNoPlatform);
    x->theDesc = ComponentDescription{SeqGrabComponentType, 0, 0, 0, 0};
    x->sgCompID = FindNextComponent(nullptr, &x->theDesc);
    if (x->sgCompID == nullptr) return fail(kNoGrabber);
    x->gSeqGrabber = OpenComponent(x->sgCompID);
    if (x->gSeqGrabber == nullptr) return fail(kGrabberWontOpen);
    if (SGInitialize(x->gSeqGrabber) != noErr) return fail(kGrabberWontInitialize);
  }

  bool made = NewDisplayBuffer(&x->videogworld, x->myrect) && NewDisplayBuffer(&x->videogworld5, x->myrect);
  made = made && NewMainMemoryBuffer(&x->videogworld2, x->myrect) && NewMainMemoryBuffer(&x->videogworld3, x->myrect) &&
         NewMainMemoryBuffer(&x->videogworld4, x->myrect);
  if (!made) return fail(kNoBuffer);
  x->videoPixMapH = GetGWorldPixMap(x->videogworld);
  x->videoPixMapH2 = GetGWorldPixMap(x->videogworld2);
  x->videoPixMapH3 = GetGWorldPixMap(x->videogworld3);
  x->videoPixMapH4 = GetGWorldPixMap(x->videogworld4);
  x->videoPixMapH5 = GetGWorldPixMap(x->videogworld5);
  BlobScratchOf(x).finder.Reserve(x->myrect.right - x->myrect.left);

  if (method != 0) {
    x->video = method;
    SGSetGWorld(x->gSeqGrabber, x->videogworld5, nullptr);
    if (SGNewChannel(x->gSeqGrabber, VideoMediaType, &x->gVideoChannel) != noErr)
      return fail(kNoVideoChannel);
    // The source is chosen before the channel starts, so only the chosen
    // device is ever opened.
    if (videoSource >= 2) ChooseDigitizer(x, videoSource);
    SGSetChannelUsage(x->gVideoChannel, kVideoUsage);
    if (SGSetFrameRate(x->gVideoChannel, kFrameRate) != noErr) SysBeep(kShortBeep);
    SGSetChannelBounds(x->gVideoChannel, &x->myrect);
    SGNewChannel(x->gSeqGrabber, SoundMediaType, &x->gSoundChannel);
    SGSetChannelUsage(x->gSoundChannel, kSoundUsage);
    SGSetChannelVolume(x->gSoundChannel, kSoundVolume);
    SGStartPreview(x->gSeqGrabber);
    x->digi = SGGetVideoDigitizerComponent(x->gVideoChannel);
    // No source for the channel: the grabber's own choice is held by
    // another object and videoSource chose none other.
    if (x->digi == nullptr) return fail(kNoVideoChannel);
  } else {
    x->digi = nullptr;
  }

  if (hDC) ReleaseDC(nullptr, hDC);
  hDC = GetWindowDC(hwnd);
  videoHDC = GetPortHDC(x->videogworld);
  lingo.ResultInteger(0);
  return kMoaErr_NoErr;
}

// The same teardown preInitVideo runs before a restart: handles null, video 0.
MoaError TStdXtra_IMoaMmXScript::CleanUp(MoaMmCallInfo*) {
  CloseCapture(pObj);
  return kMoaErr_NoErr;
}
