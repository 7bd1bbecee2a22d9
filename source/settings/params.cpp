// SetParams and GetParams: the digitizer's input, standard and picture
// controls, in the digitizer's own units. -1 leaves a value as it is.
#include "platform/capture/capture_platform.h"
#include "source/xtra/arguments.h"
#include "source/valuechecker.h"

using namespace kelvora;

namespace {
// Compared with the whole 32-bit argument, never with its 16-bit copy. A hue of 65535 has the same
// low 16 bits as -1, yet it is not skipped and sets 65535.
constexpr MoaLong kSkip = -1;
}

// Writes straight to the digitizer behind the video channel. Each control has its own test, so a
// script can change one value and pass -1 for the rest.
MoaError TStdXtra_IMoaMmXScript::setparams(MoaMmCallInfo* callPtr) {
  TStdXtra* x = pObj;
  LingoCall lingo(x, callPtr);
  const MoaLong input = lingo.Integer(1), hue = lingo.Integer(2), saturation = lingo.Integer(3),
                brightness = lingo.Integer(4), contrast = lingo.Integer(5), sharpness = lingo.Integer(6),
                standard = lingo.Integer(7);
  x->digi = SGGetVideoDigitizerComponent(x->gVideoChannel);
  // The skip test is made on the whole integer; what is set is its low 16 bits.
  uint16_t h = uint16_t(hue), s = uint16_t(saturation), b = uint16_t(brightness), c = uint16_t(contrast),
           sh = uint16_t(sharpness);
  if (input != kSkip) VDSetInput(x->digi, int16_t(input));
  if (hue != kSkip) VDSetHue(x->digi, &h);
  if (saturation != kSkip) VDSetSaturation(x->digi, &s);
  if (brightness != kSkip) VDSetBrightness(x->digi, &b);
  if (contrast != kSkip) VDSetContrast(x->digi, &c);
  if (sharpness != kSkip) VDSetSharpness(x->digi, &sh);
  if (standard != kSkip) VDSetInputStandard(x->digi, int16_t(standard));
  // The digitizer was changed without going through the channel, so the sequence grabber has to be
  // told.
  SGVideoDigitizerChanged(x->gVideoChannel);
  return kMoaErr_NoErr;
}

// Answers six integers in the order of setparams' first six arguments; the standard is not among
// them.
MoaError TStdXtra_IMoaMmXScript::getparams(MoaMmCallInfo* callPtr) {
  TStdXtra* x = pObj;
  LingoCall lingo(x, callPtr);
  ListBuilder result = lingo.ResultList();
  x->digi = SGGetVideoDigitizerComponent(x->gVideoChannel);
  int16_t input = 0;
  // Starting from 0, a control that the digitizer does not fill in is reported as 0. These five
  // are unsigned, so 65535 comes back as 65535, not as -1.
  uint16_t hue = 0, saturation = 0, brightness = 0, contrast = 0, sharpness = 0;
  VDGetInput(x->digi, &input);
  VDGetHue(x->digi, &hue);
  VDGetSaturation(x->digi, &saturation);
  VDGetBrightness(x->digi, &brightness);
  VDGetContrast(x->digi, &contrast);
  VDGetSharpness(x->digi, &sharpness);
  for (MoaLong v : {MoaLong(input), MoaLong(hue), MoaLong(saturation), MoaLong(brightness), MoaLong(contrast),
                    MoaLong(sharpness)})
    result.AppendInteger(v);
  SGVideoDigitizerChanged(x->gVideoChannel);
  return kMoaErr_NoErr;
}
