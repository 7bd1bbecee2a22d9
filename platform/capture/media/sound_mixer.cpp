#include "platform/capture/media/sound_mixer.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>

namespace kelvora::capture {

namespace {

// ALSA's library prints its complaints (no such card) itself; they are
// answered here as no volume instead.
void Silent(const char*, int, const char*, int, const char*, ...) {}

// The mixer of a device's card: "hw:CARD=X,DEV=0" and the other names
// with a CARD= are the card X's, any other name ("default") its own.
std::string MixerOf(const std::string& device) {
  const size_t card = device.find("CARD=");
  if (card == std::string::npos) return device;
  return "hw:" + device.substr(card, device.find(',', card) - card);
}

bool AnySoundCard() {
  std::error_code ec;
  for (const auto& item : std::filesystem::directory_iterator("/dev/snd", ec))
    if (item.path().filename().string().rfind("controlC", 0) == 0) return true;
  return false;
}

struct MixerClose {
  void operator()(snd_mixer_t* m) const { snd_mixer_close(m); }
};
using Mixer = std::unique_ptr<snd_mixer_t, MixerClose>;

// The card's input volume control: the one named Capture, else Mic, else
// the first with a capture volume.
snd_mixer_elem_t* InputControl(const std::string& device, Mixer* mixer) {
  if (!AnySoundCard()) return nullptr;
  snd_lib_error_set_handler(Silent);
  snd_mixer_t* m = nullptr;
  if (snd_mixer_open(&m, 0) < 0) return nullptr;
  mixer->reset(m);
  if (snd_mixer_attach(m, MixerOf(device).c_str()) < 0 || snd_mixer_selem_register(m, nullptr, nullptr) < 0 ||
      snd_mixer_load(m) < 0)
    return nullptr;
  snd_mixer_elem_t* first = nullptr;
  snd_mixer_elem_t* mic = nullptr;
  for (snd_mixer_elem_t* e = snd_mixer_first_elem(m); e != nullptr; e = snd_mixer_elem_next(e)) {
    if (!snd_mixer_selem_is_active(e) || !snd_mixer_selem_has_capture_volume(e)) continue;
    const std::string name = snd_mixer_selem_get_name(e);
    if (name == "Capture") return e;
    if (name == "Mic" && mic == nullptr) mic = e;
    if (first == nullptr) first = e;
  }
  return mic ? mic : first;
}

}  // namespace

std::optional<int> InputVolume(const std::string& device) {
  Mixer mixer;
  snd_mixer_elem_t* control = InputControl(device, &mixer);
  long least = 0, most = 0, value = 0;
  if (control == nullptr || snd_mixer_selem_get_capture_volume_range(control, &least, &most) < 0 || most <= least ||
      snd_mixer_selem_get_capture_volume(control, SND_MIXER_SCHN_FRONT_LEFT, &value) < 0)
    return std::nullopt;
  return int(std::lround(double(value - least) * 100.0 / double(most - least)));
}

bool SetInputVolume(const std::string& device, int percent) {
  Mixer mixer;
  snd_mixer_elem_t* control = InputControl(device, &mixer);
  long least = 0, most = 0;
  if (control == nullptr || snd_mixer_selem_get_capture_volume_range(control, &least, &most) < 0 || most <= least)
    return false;
  const long value = least + std::lround(double(std::clamp(percent, 0, 100)) * double(most - least) / 100.0);
  return snd_mixer_selem_set_capture_volume_all(control, value) >= 0;
}

}  // namespace kelvora::capture
