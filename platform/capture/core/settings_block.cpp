// A channel's settings as bytes (SGGetChannelSettings,
// SGSetChannelSettings), which a movie keeps and gives back.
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

namespace {

// The settings block: "KvSt", version, channel kind, payload length,
// payload, then an FNV-1a checksum of everything before it. Version 2 adds
// a camera's own controls to the video payload, version 3 the camera's
// identity after them (driver, card and bus), which finds it again under
// another device path; sources without controls of their own still write
// version 1, and all three are read. Version 4 adds the camera's capture
// mode after its identity. A sound payload of version 2 adds the sample
// size and channels to the device, volume and rate of version 1, and the
// device's input volume (255 where its card has none).
constexpr char kMagic[4] = {'K', 'v', 'S', 't'};
constexpr uint16_t kFirstVersion = 1, kControlsVersion = 2, kIdentityVersion = 3, kVersion = 4;
constexpr uint8_t kVideoKind = 1, kSoundKind = 2;
constexpr size_t kHeaderSize = 4 + 2 + 1 + 1 + 4;

uint32_t Checksum(const uint8_t* p, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

class Writer {
 public:
  void U8(uint8_t v) { bytes.push_back(v); }
  void U16(uint16_t v) {
    U8(uint8_t(v));
    U8(uint8_t(v >> 8));
  }
  void U32(uint32_t v) {
    U16(uint16_t(v));
    U16(uint16_t(v >> 16));
  }
  void Text(const std::string& s) {
    U16(uint16_t(std::min<size_t>(s.size(), 65535)));
    bytes.insert(bytes.end(), s.begin(), s.begin() + long(std::min<size_t>(s.size(), 65535)));
  }
  std::vector<uint8_t> bytes;
};

class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  bool U8(uint8_t* v) {
    if (!Take(1)) return false;
    *v = p_[at_ - 1];
    return true;
  }
  bool U16(uint16_t* v) {
    if (!Take(2)) return false;
    *v = uint16_t(p_[at_ - 2] | p_[at_ - 1] << 8);
    return true;
  }
  bool U32(uint32_t* v) {
    uint16_t lo, hi;
    if (!U16(&lo) || !U16(&hi)) return false;
    *v = uint32_t(lo) | uint32_t(hi) << 16;
    return true;
  }
  bool Text(std::string* s) {
    uint16_t n;
    if (!U16(&n) || !Take(n)) return false;
    s->assign(reinterpret_cast<const char*>(p_ + at_ - n), n);
    return true;
  }
  bool AtEnd() const { return at_ == n_; }

 private:
  bool Take(size_t k) {
    if (n_ - at_ < k) return false;
    at_ += k;
    return true;
  }
  const uint8_t* p_;
  size_t n_, at_ = 0;
};

std::vector<uint8_t> Seal(uint8_t kind, uint16_t version, const std::vector<uint8_t>& payload) {
  Writer w;
  for (char c : kMagic) w.U8(uint8_t(c));
  w.U16(version);
  w.U8(kind);
  w.U8(0);
  w.U32(uint32_t(payload.size()));
  w.bytes.insert(w.bytes.end(), payload.begin(), payload.end());
  w.U32(Checksum(w.bytes.data(), w.bytes.size()));
  return w.bytes;
}

// The payload of a sealed block of the given kind and its version, or false.
bool Unseal(const std::vector<uint8_t>& block, uint8_t kind, std::vector<uint8_t>* payload, uint16_t* version) {
  if (block.size() < kHeaderSize + 4 || std::memcmp(block.data(), kMagic, 4) != 0) return false;
  Reader r(block.data() + 4, kHeaderSize - 4);
  uint8_t blockKind, reserved;
  uint32_t length;
  if (!r.U16(version) || !r.U8(&blockKind) || !r.U8(&reserved) || !r.U32(&length)) return false;
  if (*version < kFirstVersion || *version > kVersion || blockKind != kind ||
      length != block.size() - kHeaderSize - 4)
    return false;
  Reader tail(block.data() + block.size() - 4, 4);
  uint32_t sum;
  tail.U32(&sum);
  if (sum != Checksum(block.data(), block.size() - 4)) return false;
  payload->assign(block.begin() + long(kHeaderSize), block.end() - 4);
  return true;
}

// What a video channel's settings hold.
struct VideoSettingsRecord {
  std::string digitizer;  // the digitizer's name, as the list shows it
  PictureControls controls;
  Fixed frameRate = 0;
  Rect bounds{0, 0, 0, 0};
  CompressionSettings compression;
  std::vector<DeviceControlValue> deviceControls;  // a camera's own, in its units
  camera::Identity camera;  // empty for other sources and older lists
  std::optional<camera::Mode> mode;  // a camera's, from version 4
};

std::vector<uint8_t> EncodeVideo(const VideoSettingsRecord& v) {
  Writer w;
  w.Text(v.digitizer);
  w.U16(uint16_t(v.controls.input));
  w.U16(uint16_t(v.controls.standard));
  for (uint16_t c : {v.controls.hue, v.controls.saturation, v.controls.brightness, v.controls.contrast, v.controls.sharpness})
    w.U16(c);
  w.U32(uint32_t(v.frameRate));
  for (int16_t b : {v.bounds.top, v.bounds.left, v.bounds.bottom, v.bounds.right}) w.U16(uint16_t(b));
  w.U16(uint16_t(v.compression.depth));
  w.U32(v.compression.compressor);
  w.U32(v.compression.spatialQuality);
  w.U32(v.compression.temporalQuality);
  w.U32(uint32_t(v.compression.keyFrameRate));
  if (v.deviceControls.empty()) return Seal(kVideoKind, kFirstVersion, w.bytes);
  const size_t count = std::min<size_t>(v.deviceControls.size(), 65535);
  w.U16(uint16_t(count));
  for (size_t i = 0; i < count; ++i) {
    w.U32(v.deviceControls[i].id);
    w.U32(uint32_t(uint64_t(v.deviceControls[i].value)));
    w.U32(uint32_t(uint64_t(v.deviceControls[i].value) >> 32));
  }
  if (v.camera.driver.empty()) return Seal(kVideoKind, kControlsVersion, w.bytes);
  w.Text(v.camera.driver);
  w.Text(v.camera.card);
  w.Text(v.camera.busInfo);
  if (!v.mode) return Seal(kVideoKind, kIdentityVersion, w.bytes);
  w.U32(v.mode->fourcc);
  w.U16(uint16_t(v.mode->width));
  w.U16(uint16_t(v.mode->height));
  w.U32(v.mode->interval.numerator);
  w.U32(v.mode->interval.denominator);
  return Seal(kVideoKind, kVersion, w.bytes);
}

bool DecodeVideo(const std::vector<uint8_t>& payload, uint16_t version, VideoSettingsRecord* v) {
  Reader r(payload.data(), payload.size());
  uint16_t input, standard, rect[4];
  uint32_t rate;
  PictureControls& c = v->controls;
  if (!r.Text(&v->digitizer) || !r.U16(&input) || !r.U16(&standard) || !r.U16(&c.hue) || !r.U16(&c.saturation) ||
      !r.U16(&c.brightness) || !r.U16(&c.contrast) || !r.U16(&c.sharpness) || !r.U32(&rate))
    return false;
  for (uint16_t& b : rect)
    if (!r.U16(&b)) return false;
  uint16_t depth;
  uint32_t keyFrameRate;
  CompressionSettings& z = v->compression;
  if (!r.U16(&depth) || !r.U32(&z.compressor) || !r.U32(&z.spatialQuality) || !r.U32(&z.temporalQuality) ||
      !r.U32(&keyFrameRate))
    return false;
  if (version >= 2) {
    uint16_t count;
    if (!r.U16(&count)) return false;
    for (uint16_t i = 0; i < count; ++i) {
      uint32_t id, low, high;
      if (!r.U32(&id) || !r.U32(&low) || !r.U32(&high)) return false;
      DeviceControlValue control;
      control.id = id;
      control.value = int64_t(uint64_t(high) << 32 | low);
      v->deviceControls.push_back(control);
    }
  }
  if (version >= 3 && (!r.Text(&v->camera.driver) || !r.Text(&v->camera.card) || !r.Text(&v->camera.busInfo) ||
                       v->camera.driver.empty()))
    return false;
  if (version >= 4) {
    camera::Mode mode;
    uint16_t width, height;
    if (!r.U32(&mode.fourcc) || !r.U16(&width) || !r.U16(&height) || !r.U32(&mode.interval.numerator) ||
        !r.U32(&mode.interval.denominator))
      return false;
    mode.width = width;
    mode.height = height;
    v->mode = mode;
  }
  if (!r.AtEnd()) return false;
  z.depth = int16_t(depth);
  z.keyFrameRate = int32_t(keyFrameRate);
  c.input = int16_t(input);
  c.standard = int16_t(standard);
  v->frameRate = Fixed(rate);
  v->bounds = Rect{int16_t(rect[0]), int16_t(rect[1]), int16_t(rect[2]), int16_t(rect[3])};
  return true;
}

constexpr uint16_t kSoundFormatVersion = 2;
constexpr int kNoInputVolume = 255;

std::vector<uint8_t> EncodeSound(const SoundChannel& channel) {
  Writer w;
  w.Text(channel.format.device);
  w.U16(uint16_t(channel.volume));
  w.U32(uint32_t(channel.format.rate) << 16);  // 16.16
  w.U8(uint8_t(channel.format.sampleSize));
  w.U8(uint8_t(channel.format.channels));
  w.U8(uint8_t(InputVolume(channel.format.device).value_or(kNoInputVolume)));
  return Seal(kSoundKind, kSoundFormatVersion, w.bytes);
}

// A list of version 1 keeps its volume and takes the device and rate it
// names with the first format's size and channels (16-bit mono).
bool DecodeSound(const std::vector<uint8_t>& payload, uint16_t version, ShortFixed* volume, SoundFormat* format,
                 std::optional<int>* inputVolume) {
  Reader r(payload.data(), payload.size());
  SoundFormat f;
  uint16_t v;
  uint32_t rate;
  if (!r.Text(&f.device) || f.device.empty() || !r.U16(&v) || !r.U32(&rate)) return false;
  *inputVolume = std::nullopt;
  if (version >= kSoundFormatVersion) {
    uint8_t size, channels, input;
    if (!r.U8(&size) || !r.U8(&channels) || !r.U8(&input) || (input > 100 && input != kNoInputVolume)) return false;
    f.sampleSize = size;
    f.channels = channels;
    if (input != kNoInputVolume) *inputVolume = input;
  }
  f.rate = int(rate >> 16);
  if (!r.AtEnd() || (rate & 0xFFFF) != 0 || !Recordable(f)) return false;
  *volume = ShortFixed(v);
  *format = f;
  return true;
}

}  // namespace

}  // namespace kelvora::capture

using namespace kelvora::capture;

ComponentResult SGGetChannelSettings(SeqGrabComponent grabber, SGChannel channel, UserData* data, long) {
  *data = nullptr;
  const ChannelOfGrabber of = ChannelOf(grabber, channel);
  if (of.sound) {
    *data = new UserDataRecord{EncodeSound(*of.sound)};
    return noErr;
  }
  if (of.video == nullptr) return badComponentInstance;
  VideoChannel* c = of.video;
  VideoSettingsRecord v;
  if (Digitizer* d = ChannelDigitizer(*c)) {
    const ComponentEntry& entry = Components()[d->component];
    v.digitizer = entry.name;
    if (entry.kind == ComponentEntry::kCamera) camera::Identify(entry.path, &v.camera);
    if (d->source) {
      d->source->Read(&d->controls);
      v.deviceControls = d->source->DeviceControls();
      if (!v.camera.driver.empty()) v.mode = d->source->CurrentMode();
    }
    v.controls = d->controls;
  }
  v.frameRate = c->frameRate;
  v.bounds = c->bounds;
  v.compression = c->compression;
  *data = new UserDataRecord{EncodeVideo(v)};
  return noErr;
}

ComponentResult SGSetChannelSettings(SeqGrabComponent grabber, SGChannel channel, UserData data, long) {
  const ChannelOfGrabber of = ChannelOf(grabber, channel);
  if ((of.video == nullptr && of.sound == nullptr) || data == nullptr) return badComponentInstance;
  std::vector<uint8_t> payload;
  if (of.sound) {
    ShortFixed volume;
    SoundFormat format;
    std::optional<int> inputVolume;
    uint16_t version;
    if (!Unseal(data->bytes, kSoundKind, &payload, &version) || version > kSoundFormatVersion ||
        !DecodeSound(payload, version, &volume, &format, &inputVolume))
      return settingsRefusedErr;
    of.sound->volume = volume;
    of.sound->format = format;
    if (inputVolume) SetInputVolume(format.device, *inputVolume);  // where the card is here and has one
    return noErr;
  }
  VideoChannel* c = of.video;
  VideoSettingsRecord v;
  uint16_t version;
  if (!Unseal(data->bytes, kVideoKind, &payload, &version) || !DecodeVideo(payload, version, &v))
    return settingsRefusedErr;
  // The digitizer must exist here too; otherwise nothing is applied.
  const auto& all = Components();
  const size_t component = v.camera.driver.empty() ? DigitizerNamed(v.digitizer) : CameraWith(v.camera);
  if (component == all.size() || FindCompressor(v.compression.compressor) == nullptr) return settingsRefusedErr;
  Digitizer* d = ChannelDigitizer(*c);
  if (d == nullptr || d->component != component) {
    if (!ReplaceDigitizer(*c, component, v.controls)) return settingsRefusedErr;
  } else {
    SetControls(*d, v.controls);
  }
  // A camera's own controls after the picture controls, so every value the
  // list holds is the one in effect.
  if (Digitizer* now = ChannelDigitizer(*c); now && now->source && !v.deviceControls.empty())
    now->source->SetDeviceControls(v.deviceControls);
  // A camera's mode, where it still offers it (a list from another model
  // of camera leaves the mode to the capture size).
  if (Digitizer* now = ChannelDigitizer(*c); now && now->source && v.mode)
    if (std::optional<camera::Mode> current = now->source->CurrentMode(); !current || !(*current == *v.mode))
      now->source->SetMode(*v.mode);
  // Settings, never geometry: the bounds stay the capture rect every
  // frame buffer was made with (the list keeps them for older readers).
  c->frameRate = v.frameRate;
  c->compression = v.compression;
  return noErr;
}
