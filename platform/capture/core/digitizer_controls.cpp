// A video digitizer's picture controls (VDGetInput, VDSetBrightness, ...),
// read from and set on its source.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture/core/capture_state.h"
#include "platform/capture/core/channel_settings.h"
#include "platform/capture/media/media_source.h"
#include "platform/capture/media/sound_mixer.h"

using namespace kelvora::capture;

namespace {

// Serves the picture-control getters and setters through one helper, which finds the digitizer by
// handle and hands the callback a copy of its controls. A callback returning true has changed the
// copy, which SetControls then stores and applies; after false the copy is dropped. An unknown
// handle returns before the callback runs, so a getter leaves *v unwritten.
template <class Fn>
ComponentResult WithControls(VideoDigitizerComponent digitizer, Fn fn) {
  Digitizer* d = Instances().Find<Digitizer>(digitizer);
  if (d == nullptr) return badComponentInstance;
  // Read before copying: a setter changes one field but applies the whole set, so stale values
  // would overwrite the device's others.
  if (d->source) d->source->Read(&d->controls);  // a camera's controls are the device's
  PictureControls c = d->controls;
  if (fn(c)) SetControls(*d, c);
  // Apply returns nothing, so noErr means the digitizer was found, not that the device took the
  // value.
  return noErr;
}

}  // namespace

ComponentResult VDGetInput(VideoDigitizerComponent d, int16_t* v) {
  return WithControls(d, [&](PictureControls& c) {
    *v = c.input;
    return false;
  });
}
ComponentResult VDSetInput(VideoDigitizerComponent d, int16_t v) {
  return WithControls(d, [&](PictureControls& c) {
    c.input = v;
    return true;
  });
}
ComponentResult VDSetInputStandard(VideoDigitizerComponent d, int16_t v) {
  return WithControls(d, [&](PictureControls& c) {
    c.standard = v;
    return true;
  });
}

// Unlike the two setters above, the generated ones take a pointer, and only read through it.
#define KELVORA_PICTURE_CONTROL(Name, field)                                       \
  ComponentResult VDGet##Name(VideoDigitizerComponent d, uint16_t* v) {            \
    return WithControls(d, [&](PictureControls& c) { *v = c.field; return false; });    \
  }                                                                                \
  ComponentResult VDSet##Name(VideoDigitizerComponent d, uint16_t* v) {            \
    return WithControls(d, [&](PictureControls& c) { c.field = *v; return true; });     \
  }
KELVORA_PICTURE_CONTROL(Hue, hue)
KELVORA_PICTURE_CONTROL(Saturation, saturation)
KELVORA_PICTURE_CONTROL(Brightness, brightness)
KELVORA_PICTURE_CONTROL(Contrast, contrast)
KELVORA_PICTURE_CONTROL(Sharpness, sharpness)
#undef KELVORA_PICTURE_CONTROL
