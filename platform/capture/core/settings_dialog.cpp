// The settings dialog (SGSettingsDialog): the video or sound channel's
// fields as the host shows them, and what the user chose applied.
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

namespace kelvora::capture {

void SetSettingsDialogHandler(std::function<bool(SettingsDialog&)> handler) {
  State().host.settingsDialog = std::move(handler);
}

}  // namespace kelvora::capture

using namespace kelvora::capture;

namespace {

bool HasField(const std::vector<DialogField>& fields, const std::string& name) {
  return std::any_of(fields.begin(), fields.end(), [&](const DialogField& f) { return f.name == name; });
}

// A field's value held to its range; 0 for a field the dialog lacks.
int64_t ValueNamed(const std::vector<DialogField>& fields, const std::string& name) {
  for (const DialogField& f : fields)
    if (f.name == name) return std::clamp(f.value, f.minimum, f.maximum);
  return 0;
}

// The picture controls a dialog's fields choose.
PictureControls ChosenControls(const std::vector<DialogField>& fields) {
  auto value = [&](const char* name) { return ValueNamed(fields, name); };
  PictureControls chosen;
  chosen.input = int16_t(value("input"));
  chosen.standard = int16_t(value("standard"));
  chosen.hue = uint16_t(value("hue"));
  chosen.saturation = uint16_t(value("saturation"));
  chosen.brightness = uint16_t(value("brightness"));
  chosen.contrast = uint16_t(value("contrast"));
  chosen.sharpness = uint16_t(value("sharpness"));
  return chosen;
}

// The camera's own controls whose fields an answer changed from what
// the dialog offered.
std::vector<DeviceControlValue> ChangedDeviceControls(DigitizerSource& source, const std::vector<DialogField>& fields,
                                                      const std::vector<DialogField>& offered) {
  std::vector<DeviceControlValue> changed;
  for (const DeviceControlValue& v : source.DeviceControls())
    for (size_t k = 0; k < fields.size() && k < offered.size(); ++k)
      if (fields[k].name == v.name && fields[k].value != offered[k].value) {
        DeviceControlValue set = v;
        set.value = std::clamp(fields[k].value, v.minimum, v.maximum);
        changed.push_back(set);
      }
  return changed;
}

// The compression page, for windows: the compressor, depth, qualities,
// key frame rate and frame rate of the channel.
void AddCompressionFields(const VideoChannel& c, std::vector<DialogField>* fields) {
  std::vector<std::string> names;
  int64_t current = 0;
  for (size_t i = 0; i < Compressors().size(); ++i) {
    names.push_back(Compressors()[i].typeName);
    if (Compressors()[i].id == c.compression.compressor) current = int64_t(i);
  }
  auto add = [&](const char* name, int64_t value, int64_t minimum, int64_t maximum, std::vector<std::string> choices,
                 std::optional<int64_t> byDefault) {
    DialogField f{name, std::clamp(value, minimum, maximum), minimum, maximum, std::move(choices)};
    f.page = "Compression";
    f.kind = !f.choices.empty() ? DialogField::Kind::kMenu
             : f.maximum > 1000 ? DialogField::Kind::kNumber
                                : DialogField::Kind::kCount;
    f.defaultValue = byDefault;
    f.windowOnly = true;
    fields->push_back(std::move(f));
  };
  if (!names.empty()) add("compressor", current, 0, int64_t(names.size()) - 1, names, std::nullopt);
  add("depth", c.compression.depth, 1, 32, {}, 32);
  add("spatial quality", c.compression.spatialQuality, codecMinQuality, codecLosslessQuality, {}, codecNormalQuality);
  add("temporal quality", c.compression.temporalQuality, codecMinQuality, codecLosslessQuality, {}, 0);
  add("key frame rate", c.compression.keyFrameRate, 0, 600, {}, 0);
  add("frame rate", (int64_t(c.frameRate) + 32768) >> 16, 1, 120, {}, 30);
}

// What the window fields of the compression page changed, applied.
void ApplyCompressionFields(VideoChannel& c, const std::vector<DialogField>& fields,
                            const std::vector<DialogField>& offered) {
  for (size_t k = 0; k < fields.size() && k < offered.size(); ++k) {
    const DialogField& f = fields[k];
    if (!f.windowOnly || f.value == offered[k].value) continue;
    const int64_t v = std::clamp(f.value, f.minimum, f.maximum);
    if (f.name == "compressor") c.compression.compressor = Compressors()[size_t(v)].id;
    if (f.name == "depth") c.compression.depth = int16_t(v);
    if (f.name == "spatial quality") c.compression.spatialQuality = CodecQ(v);
    if (f.name == "temporal quality") c.compression.temporalQuality = CodecQ(v);
    if (f.name == "key frame rate") c.compression.keyFrameRate = int32_t(v);
    if (f.name == "frame rate") c.frameRate = Fixed(v << 16);
  }
}

// The sound page: the volume, the capture device (those there are, and
// the channel's own if it is not there now), the rate, the sample size and
// the channels.
const std::vector<std::string> kSampleSizes = {"8 bits", "16 bits"};
const std::vector<std::string> kChannelCounts = {"mono", "stereo"};

void AddSoundFields(const SoundChannel& s, const std::vector<std::string>& devices, std::vector<DialogField>* fields) {
  auto add = [&](const char* name, int64_t value, int64_t maximum, std::vector<std::string> choices,
                 const char* section, std::optional<int64_t> byDefault) {
    DialogField f{name, value, 0, maximum, std::move(choices)};
    f.page = "Sound";
    f.section = section;
    f.kind = f.choices.empty() ? DialogField::Kind::kNumber : DialogField::Kind::kMenu;
    f.defaultValue = byDefault;
    fields->push_back(std::move(f));
  };
  add("volume", s.volume, 256, {}, "Input", 0x0100);
  const auto device = std::find(devices.begin(), devices.end(), s.format.device);
  add("device", device - devices.begin(), int64_t(devices.size()) - 1, devices, "Input", std::nullopt);
  // The card's own volume, where it has one, in percent.
  if (const std::optional<int> input = InputVolume(s.format.device))
    add("input volume", *input, 100, {}, "Input", std::nullopt);
  std::vector<std::string> rates;
  int64_t rate = 0, byDefault = 0;
  for (size_t i = 0; i < SoundRates().size(); ++i) {
    rates.push_back(std::to_string(SoundRates()[i]));
    if (SoundRates()[i] == s.format.rate) rate = int64_t(i);
    if (SoundRates()[i] == SoundFormat{}.rate) byDefault = int64_t(i);
  }
  add("rate", rate, int64_t(rates.size()) - 1, rates, "Format", byDefault);
  add("sample size", s.format.sampleSize == 8 ? 0 : 1, 1, kSampleSizes, "Format", 1);
  add("channels", s.format.channels - 1, 1, kChannelCounts, "Format", 0);
}

// The format the sound page's fields choose.
SoundFormat ChosenFormat(const std::vector<DialogField>& fields, const std::vector<std::string>& devices) {
  SoundFormat f;
  f.device = devices[size_t(std::clamp<int64_t>(ValueNamed(fields, "device"), 0, int64_t(devices.size()) - 1))];
  f.rate = SoundRates()[size_t(std::clamp<int64_t>(ValueNamed(fields, "rate"), 0, int64_t(SoundRates().size()) - 1))];
  f.sampleSize = ValueNamed(fields, "sample size") == 0 ? 8 : 16;
  f.channels = ValueNamed(fields, "channels") == 1 ? 2 : 1;
  return f;
}

// The source whose sound a sound channel records: its grabber's video
// channel's digitizer; null when there is none.
DigitizerSource* SoundSourceOf(const SoundChannel& s) {
  Grabber* g = Instances().Find<Grabber>(s.grabber);
  if (g == nullptr) return nullptr;
  for (uintptr_t id : g->channels)
    if (VideoChannel* c = Instances().Find<VideoChannel>(id))
      if (Digitizer* d = ChannelDigitizer(*c); d && d->source) return d->source.get();
  return nullptr;
}

// The loudest sample of what the source has for now, in the format the
// fields choose: at most a tenth of a second, 0 to 1 of full scale.
std::optional<double> LevelOf(DigitizerSource& source, const SoundFormat& format) {
  source.SetSoundFormat(format);
  if (!source.HasSound()) return std::nullopt;
  std::vector<int16_t> samples(size_t(format.rate / 10) * size_t(format.channels));
  const size_t frames = source.TakeSound(samples.data(), size_t(format.rate / 10));
  if (frames == 0) return std::nullopt;
  int loudest = 0;
  for (size_t i = 0; i < frames * size_t(format.channels); ++i) loudest = std::max(loudest, std::abs(int(samples[i])));
  return std::min(1.0, loudest / 32767.0);
}

// The sound channel's dialog. OK keeps the volume and the format chosen,
// and sets the card's input volume; the meter sets that volume as it is
// moved, so Cancel puts it back.
ComponentResult SoundSettingsDialog(SoundChannel& sound) {
  SettingsDialog dialog;
  dialog.title = "Sound settings";
  std::vector<std::string> devices = MediaSource::SoundInputs();
  if (std::find(devices.begin(), devices.end(), sound.format.device) == devices.end())
    devices.push_back(sound.format.device);
  AddSoundFields(sound, devices, &dialog.fields);
  int inputVolumeSet = -1;  // as the meter last set it
  DigitizerSource* source = SoundSourceOf(sound);
  if (source)
    dialog.level = [&](const std::vector<DialogField>& fields) {
      const SoundFormat chosen = ChosenFormat(fields, devices);
      if (HasField(fields, "input volume") && int(ValueNamed(fields, "input volume")) != inputVolumeSet)
        SetInputVolume(chosen.device, inputVolumeSet = int(ValueNamed(fields, "input volume")));
      return LevelOf(*source, chosen);
    };
  const SettingsDialog offered = dialog;
  const auto& ask = State().host.settingsDialog;
  NoteDialog(dialog.title);
  const bool ok = ask && ask(dialog);
  NoteDialog("");
  const std::string deviceBefore = sound.format.device;
  if (ok) {
    sound.volume = ShortFixed(ValueNamed(dialog.fields, "volume"));
    sound.format = ChosenFormat(dialog.fields, devices);
  }
  if (HasField(offered.fields, "input volume")) {
    const int before = int(ValueNamed(offered.fields, "input volume"));
    const int chosen = int(ValueNamed(dialog.fields, "input volume"));
    if (ok && (chosen != before || inputVolumeSet >= 0))
      SetInputVolume(sound.format.device, chosen);
    else if (!ok && inputVolumeSet >= 0)
      SetInputVolume(deviceBefore, before);
  }
  // The meter may have opened the source's sound in another format.
  if (source) source->SetSoundFormat(sound.format);
  return noErr;
}

}  // namespace

ComponentResult SGSettingsDialog(SeqGrabComponent grabber, SGChannel channel, short, void*, long, void*, long) {
  const ChannelOfGrabber of = ChannelOf(grabber, channel);
  if (of.video == nullptr && of.sound == nullptr) return badComponentInstance;
  if (of.sound) return SoundSettingsDialog(*of.sound);
  VideoChannel* c = of.video;
  SettingsDialog dialog;
  std::vector<camera::Mode> modes;  // a camera's, on the source page
  {  // the fields, from the digitizer as it stands
    dialog.title = "Video settings";
    Digitizer* d = ChannelDigitizer(*c);
    if (d && d->source) d->source->Read(&d->controls);
    const PictureControls now = d ? d->controls : PictureControls{};
    std::vector<std::string> names;
    int64_t current = 1;
    for (size_t i = 0; i < Components().size(); ++i)
      if (Components()[i].type == videoDigitizerComponentType) {
        names.push_back(Components()[i].name);
        if (d && d->component == i) current = int64_t(names.size());
      }
    dialog.fields = {{"source", current, 1, int64_t(names.size()), names},
                     {"input", now.input, -32768, 32767, {}},
                     {"standard", now.standard, 0, 3, {"NTSC", "PAL", "SECAM", "NTSC proper"}},
                     {"hue", now.hue, 0, 65535, {}},
                     {"saturation", now.saturation, 0, 65535, {}},
                     {"brightness", now.brightness, 0, 65535, {}},
                     {"contrast", now.contrast, 0, 65535, {}},
                     {"sharpness", now.sharpness, 0, 65535, {}}};
    for (DialogField& f : dialog.fields) {
      const bool source = f.name == "source" || f.name == "input" || f.name == "standard";
      f.page = source ? "Source" : "Image";
      if (!f.choices.empty()) f.kind = DialogField::Kind::kMenu;
      if (f.name == "input") f.kind = DialogField::Kind::kCount;
      if (!source) {
        f.defaultValue = 32768;
        f.step = 256;
      }
    }
    // The camera's capture mode, from a window: the one it streams in
    // now among all it offers on its input.
    if (d && d->source && !(modes = d->source->Modes()).empty()) {
      const std::optional<camera::Mode> current = d->source->CurrentMode();
      DialogField f{"capture mode", 0, 0, int64_t(modes.size()) - 1, {}};
      for (size_t i = 0; i < modes.size(); ++i) {
        f.choices.push_back(camera::DescribeMode(modes[i]));
        if (current && modes[i] == *current) f.value = int64_t(i);
      }
      f.page = "Source";
      f.kind = DialogField::Kind::kMenu;
      f.windowOnly = true;
      dialog.fields.insert(dialog.fields.begin() + 3, std::move(f));  // after the standard
    }
    // A camera's own controls follow, in its units, under its names; the
    // five above are already there on the scale.
    if (d && d->source) {
      if (modes.empty()) dialog.mode = d->source->ModeText();  // else the menu shows it
      for (const DeviceControlValue& v : d->source->DeviceControls())
        if (!camera::IsPictureControl(v.id)) {
          DialogField f{v.name, v.value, v.minimum, v.maximum, v.choices};
          f.page = "Image";
          f.section = v.group;
          f.kind = v.kind == DeviceControlValue::Kind::kBoolean ? DialogField::Kind::kSwitch
                   : v.kind == DeviceControlValue::Kind::kMenu  ? DialogField::Kind::kMenu
                                                                : DialogField::Kind::kNumber;
          f.defaultValue = v.defaultValue;
          f.step = v.step;
          f.greyedBy = v.autoName;
          f.activeWhen = v.manualWhen;
          dialog.fields.push_back(std::move(f));
        }
      // Its buttons act at once, from a window only.
      for (const DeviceControlValue& v : d->source->DeviceButtons()) {
        DialogField f{v.name, 0, 0, 1, {}};
        f.page = "Image";
        f.section = v.group;
        f.kind = DialogField::Kind::kButton;
        f.windowOnly = true;
        dialog.fields.push_back(std::move(f));
      }
    }
    AddCompressionFields(*c, &dialog.fields);
  }
  const SettingsDialog offered = dialog;
  // The settings as they stand, put back if a preview changed them and
  // the dialog is cancelled.
  UserData before = nullptr;
  bool previewed = false;
  int64_t modeShown = ValueNamed(offered.fields, "capture mode");
  if (c) {
    SGGetChannelSettings(grabber, channel, &before, 0);
    dialog.preview = [&](const std::vector<DialogField>& fields, std::vector<uint32_t>* pixels, int* width,
                         int* height) {
      Digitizer* d = ChannelDigitizer(*c);
      const int w = c->bounds.right - c->bounds.left, h = c->bounds.bottom - c->bounds.top;
      if (d == nullptr || d->source == nullptr || w <= 0 || h <= 0) return false;
      previewed = true;
      // A button pressed since the last picture acts now.
      for (const DeviceControlValue& button : d->source->DeviceButtons())
        for (const DialogField& f : fields)
          if (f.kind == DialogField::Kind::kButton && f.name == button.name && f.value != 0)
            d->source->PressDeviceButton(button.id);
      SetControls(*d, ChosenControls(fields));
      d->source->SetDeviceControls(ChangedDeviceControls(*d->source, fields, offered.fields));
      if (const int64_t mode = ValueNamed(fields, "capture mode"); !modes.empty() && mode != modeShown) {
        d->source->SetMode(modes[size_t(mode)]);
        modeShown = mode;
      }
      const long rowBytes = StagingRowBytes(w);
      std::vector<unsigned char> frame(size_t(rowBytes) * size_t(h), 0);
      if (d->frame.size() == frame.size()) frame = d->frame;  // a source with no new frame shows the last
      DigitizerSource::Delivered delivered;
      std::string problem;
      if (d->source->Deliver(frame.data(), rowBytes, w, h, d->controls, &delivered, &problem) != noErr) return false;
      pixels->resize(size_t(w) * size_t(h));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const unsigned char* p = frame.data() + long(y) * rowBytes + 4L * x;
          (*pixels)[size_t(y) * size_t(w) + size_t(x)] = uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
        }
      *width = w;
      *height = h;
      return true;
    };
  }
  const auto& ask = State().host.settingsDialog;
  NoteDialog(dialog.title);
  const bool ok = ask && ask(dialog);
  NoteDialog("");
  if (!ok) {  // cancelled: nothing changes
    if (previewed && before) SGSetChannelSettings(grabber, channel, before, 0);
    delete before;
    return noErr;
  }
  delete before;

  const PictureControls chosen = ChosenControls(dialog.fields);
  size_t seen = 0, component = 0;
  const int64_t source = ValueNamed(dialog.fields, "source");
  for (size_t i = 0; i < Components().size(); ++i)
    if (Components()[i].type == videoDigitizerComponentType && ++seen == size_t(source)) component = i;
  Digitizer* d = ChannelDigitizer(*c);
  const size_t digitizerBefore = d ? d->component : Components().size();
  ApplyCompressionFields(*c, dialog.fields, offered.fields);
  if (d == nullptr || d->component != component) {
    if (!ReplaceDigitizer(*c, component, chosen)) return noErr;
  } else {
    SetControls(*d, chosen);
  }
  // The camera's own controls, where the same camera stays and an answer
  // changed one.
  d = ChannelDigitizer(*c);
  if (d && d->source && d->component == digitizerBefore) {
    d->source->SetDeviceControls(ChangedDeviceControls(*d->source, dialog.fields, offered.fields));
    if (const int64_t mode = ValueNamed(dialog.fields, "capture mode"); !modes.empty() && mode != modeShown)
      d->source->SetMode(modes[size_t(mode)]);
  }
  return noErr;
}

ComponentResult SGGetVideoCompressor(SGChannel channel, int16_t* depth, CodecComponent* compressor,
                                     CodecQ* spatialQuality, CodecQ* temporalQuality, long* keyFrameRate) {
  return With<VideoChannel>(Instances(), channel, [&](VideoChannel& c) {
    if (depth) *depth = c.compression.depth;
    if (compressor) *compressor = c.compression.compressor;
    if (spatialQuality) *spatialQuality = c.compression.spatialQuality;
    if (temporalQuality) *temporalQuality = c.compression.temporalQuality;
    if (keyFrameRate) *keyFrameRate = c.compression.keyFrameRate;
    return ComponentResult(noErr);
  });
}

ComponentResult SGSetVideoCompressor(SGChannel channel, int16_t depth, CodecComponent compressor,
                                     CodecQ spatialQuality, CodecQ temporalQuality, long keyFrameRate) {
  return With<VideoChannel>(Instances(), channel, [&](VideoChannel& c) {
    if (FindCompressor(compressor) == nullptr) return ComponentResult(paramErr);
    c.compression = CompressionSettings{depth, compressor, spatialQuality, temporalQuality, int32_t(keyFrameRate)};
    return ComponentResult(noErr);
  });
}
