// What the channel settings' units share: a grabber's channel found by
// its handle, and a video channel's digitizer changed or set.
#pragma once

#include <cstddef>
#include <string>

#include "platform/capture/camera/camera.h"
#include "platform/capture/core/capture_state.h"

namespace kelvora::capture {

inline InstanceTable& Instances() { return State().instances; }

// The grabber's channel a handle names: a video or a sound channel, or
// neither (both null) when the handle is not one of the grabber's.
struct ChannelOfGrabber {
  VideoChannel* video = nullptr;
  SoundChannel* sound = nullptr;
};
ChannelOfGrabber ChannelOf(SeqGrabComponent grabber, SGChannel channel);

// Gives a video channel the index-th component's digitizer with the
// given controls; false, and the channel keeps its digitizer, when the
// new one cannot be used.
bool ReplaceDigitizer(VideoChannel& channel, size_t component, const PictureControls& controls);
// The video digitizer of that name; Components().size() when none.
size_t DigitizerNamed(const std::string& name);
// The camera a list names: the one with the same driver, card and bus;
// else the only one of the same driver and card (plugged in elsewhere).
// None (the list's camera is not there) is Components().size().
size_t CameraWith(const camera::Identity& wanted);
// The digitizer's picture controls set, and applied to its source.
void SetControls(Digitizer& digitizer, const PictureControls& controls);

}  // namespace kelvora::capture
