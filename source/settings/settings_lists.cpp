// The settings dialogs and the settings lists of the capture channels:
// VideoSettings, SoundSettings, Get/SetVideoSettings, Get/SetSoundSettings.
// A settings list holds one integer per byte of the channel's flattened
// settings; it only travels between the platform and the movie.
#include "platform/capture/capture_platform.h"
#include "source/xtra/arguments.h"
#include "source/valuechecker.h"

using namespace kelvora;

namespace {

void OpenDialog(TStdXtra* x, SGChannel channel) {
  if (x->video != 1) return;
  SGSettingsDialog(x->gSeqGrabber, channel, 0, nullptr, 0, nullptr, 0);
}

void ReadSettings(TStdXtra* x, MoaMmCallInfo* callPtr, SGChannel channel) {
  LingoCall lingo(x, callPtr);
  ListBuilder result = lingo.ResultList();
  // Without live capture no settings were fetched: the list stays empty.
  if (x->video != 1) return;
  Handle block = NewHandle(2);
  UserData data = nullptr;
  if (SGGetChannelSettings(x->gSeqGrabber, channel, &data, 0) != noErr) SysBeep(kShortBeep);
  if (PutUserDataIntoHandle(data, block) != noErr) SysBeep(kShortBeep);
  for (Size i = 0, n = GetHandleSize(block); i < n; ++i) result.AppendInteger(int8_t((*block)[i]));
  DisposeUserData(data);
  DisposeHandle(block);
}

void WriteSettings(TStdXtra* x, MoaMmCallInfo* callPtr, SGChannel channel) {
  LingoCall lingo(x, callPtr);
  const ListView items = lingo.List(1);
  const MoaLong n = items.Count();
  Handle block = NewHandle(n);
  if (block == nullptr) return SysBeep(kShortBeep);
  for (MoaLong i = 1; i <= n; ++i) (*block)[i - 1] = char(uint8_t(items.IntegerAt(i)));  // the low 8 bits
  if (x->video == 1) {
    UserData data = nullptr;
    NewUserDataFromHandle(block, &data);
    if (SGSetChannelSettings(x->gSeqGrabber, channel, data, 0) != noErr) SysBeep(kShortBeep);
    DisposeUserData(data);
  }
  DisposeHandle(block);
}

}  // namespace

MoaError TStdXtra_IMoaMmXScript::VideoSettings(MoaMmCallInfo*) {
  OpenDialog(pObj, pObj->gVideoChannel);
  return kMoaErr_NoErr;
}

MoaError TStdXtra_IMoaMmXScript::SoundSettings(MoaMmCallInfo*) {
  OpenDialog(pObj, pObj->gSoundChannel);
  return kMoaErr_NoErr;
}

MoaError TStdXtra_IMoaMmXScript::GetVideoSettings(MoaMmCallInfo* callPtr) {
  ReadSettings(pObj, callPtr, pObj->gVideoChannel);
  return kMoaErr_NoErr;
}

MoaError TStdXtra_IMoaMmXScript::GetSoundSettings(MoaMmCallInfo* callPtr) {
  ReadSettings(pObj, callPtr, pObj->gSoundChannel);
  return kMoaErr_NoErr;
}

MoaError TStdXtra_IMoaMmXScript::SetVideoSettings(MoaMmCallInfo* callPtr) {
  WriteSettings(pObj, callPtr, pObj->gVideoChannel);
  return kMoaErr_NoErr;
}

MoaError TStdXtra_IMoaMmXScript::SetSoundSettings(MoaMmCallInfo* callPtr) {
  WriteSettings(pObj, callPtr, pObj->gSoundChannel);
  return kMoaErr_NoErr;
}
