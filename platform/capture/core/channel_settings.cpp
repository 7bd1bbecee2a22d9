// The channel settings' shared operations: channels found by handle,
// digitizers changed and their controls set.
#include "platform/capture/core/channel_settings.h"

#include <algorithm>

namespace kelvora::capture {

// Looks up channels, digitizers and cameras in the process state, and changes a video channel's
// digitizer or its controls. The searches by name and by identity return a component index, the
// kind ReplaceDigitizer takes, or the list's size when nothing matches, so compare before use.
// Controls are stored in the digitizer first, then applied to its source if it has one.
ChannelOfGrabber ChannelOf(SeqGrabComponent grabber, SGChannel channel) {
  Grabber* g = Instances().Find<Grabber>(grabber);
  const auto id = reinterpret_cast<uintptr_t>(channel);
  if (g == nullptr || std::find(g->channels.begin(), g->channels.end(), id) == g->channels.end()) return {};
  return {Instances().Find<VideoChannel>(id), Instances().Find<SoundChannel>(id)};
}

bool ReplaceDigitizer(VideoChannel& channel, size_t component, const PictureControls& controls) {
  const uintptr_t digitizer = OpenDigitizer(component);
  if (digitizer == 0) return false;
  // Erased only once the new digitizer is open, so a failed open leaves the channel's old handle
  // valid.
  Instances().Erase(channel.digitizer);
  channel.digitizer = digitizer;
  Digitizer& d = *Instances().Find<Digitizer>(digitizer);
  d.controls = controls;
  if (d.source) d.source->Apply(controls);
  return true;
}

size_t DigitizerNamed(const std::string& name) {
  const auto& all = Components();
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i].type == videoDigitizerComponentType && all[i].name == name) return i;
  return all.size();
}

size_t CameraWith(const camera::Identity& wanted) {
  const auto& all = Components();
  size_t same = all.size(), alike = all.size(), alikeCount = 0;
  for (size_t i = 0; i < all.size(); ++i) {
    camera::Identity id;
    if (all[i].kind != ComponentEntry::kCamera || !camera::Identify(all[i].path, &id)) continue;
    if (id == wanted) same = i;
    if (id.driver == wanted.driver && id.card == wanted.card) {
      alike = i;
      ++alikeCount;
    }
  }
  // With two cameras of the wanted driver and card but neither equal to it, alikeCount is 2 and
  // the result is all.size() rather than a guess.
  return same < all.size() ? same : alikeCount == 1 ? alike : all.size();
}

void SetControls(Digitizer& digitizer, const PictureControls& controls) {
  digitizer.controls = controls;
  if (digitizer.source) digitizer.source->Apply(controls);
}

}  // namespace kelvora::capture
