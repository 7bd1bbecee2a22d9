// Channel settings: their bytes (SGGetChannelSettings, SGSetChannelSettings),
// the settings dialog, the compressor and the digitizer's picture controls.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/capture/capture_state.h"
#include "platform/capture/media_source.h"
#include "platform/capture/sound_mixer.h"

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
// Magic, version, kind, a reserved byte and payload length make 12 bytes. With the 4-byte checksum
// at the end, a block with an empty payload is 16 bytes long.
constexpr size_t kHeaderSize = 4 + 2 + 1 + 1 + 4;

// Each byte is xored in before the multiplication, and the 32-bit product wraps by design.
// Changing the order or the constants would make every block saved so far fail Unseal.
uint32_t Checksum(const uint8_t* p, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

// Appends numbers low byte first whatever the machine's own order, so 0x01020304 is stored as 04
// 03 02 01. Reader takes them back in the same order.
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
    // The count and the bytes are cut at the same 65535, so the 16-bit length always matches what
    // follows it. Cutting just one of them would shift every later field for the reader.
    U16(uint16_t(std::min<size_t>(s.size(), 65535)));
    bytes.insert(bytes.end(), s.begin(), s.begin() + long(std::min<size_t>(s.size(), 65535)));
  }
  std::vector<uint8_t> bytes;
};

// Reads a byte range it does not own, which must outlive it. Each read returns false when too few
// bytes are left. A failed U32 or Text may already have consumed its first half or its length, so
// a caller gives up at the first false instead of trying again.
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
    // Compares with what is left instead of adding k to at_. Since at_ never passes n_, the
    // subtraction cannot wrap.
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
  // The checksum is worked out before U32 appends it, so it covers the header and the payload but
  // not itself. It must stay the last thing written.
  w.U32(Checksum(w.bytes.data(), w.bytes.size()));
  return w.bytes;
}

// The payload of a sealed block of the given kind and its version, or false.
bool Unseal(const std::vector<uint8_t>& block, uint8_t kind, std::vector<uint8_t>* payload, uint16_t* version) {
  // This size test comes first because the later reads and subtractions rely on it: with at least
  // 16 bytes the header and tail are there, and block.size() - kHeaderSize - 4 cannot go below
  // zero.
  if (block.size() < kHeaderSize + 4 || std::memcmp(block.data(), kMagic, 4) != 0) return false;
  Reader r(block.data() + 4, kHeaderSize - 4);
  uint8_t blockKind, reserved;
  uint32_t length;
  if (!r.U16(version) || !r.U8(&blockKind) || !r.U8(&reserved) || !r.U32(&length)) return false;
  // The stated length must fit the block exactly, not merely fit inside it: a 40-byte block has to
  // say 24. A block that was cut or has bytes added is refused here, before the checksum is
  // computed.
  if (*version < kFirstVersion || *version > kVersion || blockKind != kind ||
      length != block.size() - kHeaderSize - 4)
    return false;
  Reader tail(block.data() + block.size() - 4, 4);
  uint32_t sum;
  tail.U32(&sum);
  if (sum != Checksum(block.data(), block.size() - 4)) return false;
  // The payload is handed out after every check has passed, whereas version is written earlier, so
  // a caller must not use version when the result is false.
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

InstanceTable& Instances() { return State().instances; }

// The grabber's channel a handle names: a video or a sound channel, or
// neither (both null) when the handle is not one of the grabber's.
struct ChannelOfGrabber {
  VideoChannel* video = nullptr;
  SoundChannel* sound = nullptr;
};
// The handle must be in this grabber's own list before it is looked up, so a channel of another
// grabber gives two nulls just like a closed one. The two typed lookups then tell which kind it
// is.
ChannelOfGrabber ChannelOf(SeqGrabComponent grabber, SGChannel channel) {
  Grabber* g = Instances().Find<Grabber>(grabber);
  const auto id = reinterpret_cast<uintptr_t>(channel);
  if (g == nullptr || std::find(g->channels.begin(), g->channels.end(), id) == g->channels.end()) return {};
  return {Instances().Find<VideoChannel>(id), Instances().Find<SoundChannel>(id)};
}

// Gives a video channel the index-th component's digitizer with the
// given controls; false, and the channel keeps its digitizer, when the
// new one cannot be used.
bool ReplaceDigitizer(VideoChannel& channel, size_t component, const PictureControls& controls) {
  // The new digitizer is opened before the old one is erased. In the other order, a failed open
  // would leave the channel with none.
  const uintptr_t digitizer = OpenDigitizer(component);
  if (digitizer == 0) return false;
  Instances().Erase(channel.digitizer);
  channel.digitizer = digitizer;
  Digitizer& d = *Instances().Find<Digitizer>(digitizer);
  d.controls = controls;
  if (d.source) d.source->Apply(controls);
  return true;
}

// Returns the list's size when no digitizer has the name, which callers compare against
// Components().size(). The type test keeps the grabber's own entry from matching, and of two
// digitizers with the same name the first is taken.
size_t DigitizerNamed(const std::string& name) {
  const auto& all = Components();
  for (size_t i = 0; i < all.size(); ++i)
    if (all[i].type == videoDigitizerComponentType && all[i].name == name) return i;
  return all.size();
}

// The camera a list names: the one with the same driver, card and bus;
// else the only one of the same driver and card (plugged in elsewhere).
// None (the list's camera is not there) is Components().size().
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
  // An exact match wins. Otherwise a lone look-alike is taken, but with two or more there is no
  // telling which was meant: if the list names bus A and two such cards now sit on B and C,
  // alikeCount is 2 and the answer is none.
  return same < all.size() ? same : alikeCount == 1 ? alike : all.size();
}

// Keeps the digitizer's stored controls and its source in step. Without a source the values are
// just remembered.
void SetControls(Digitizer& digitizer, const PictureControls& controls) {
  digitizer.controls = controls;
  if (digitizer.source) digitizer.source->Apply(controls);
}

}  // namespace

void SetSettingsDialogHandler(std::function<bool(SettingsDialog&)> handler) {
  State().host.settingsDialog = std::move(handler);
}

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

namespace {

bool HasField(const std::vector<DialogField>& fields, const std::string& name) {
  return std::any_of(fields.begin(), fields.end(), [&](const DialogField& f) { return f.name == name; });
}

// A field's value held to its range; 0 for a field the dialog lacks.
int64_t ValueNamed(const std::vector<DialogField>& fields, const std::string& name) {
  // The clamp comes before the callers' casts to 16 bits: an answer of 70000 for hue becomes
  // 65535, where a bare cast would wrap it to 4464.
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
  // Fields are compared by position with the ones offered, so the host must keep their order, and
  // then matched to the device's controls by name. Unchanged fields are left out, so a value the
  // camera has moved by itself since the dialog opened is not written back.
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
    // The field holds a position in Compressors(), not an id. An id the list lacks is shown as
    // entry 0, and the channel keeps it unless the user picks another entry.
    if (Compressors()[i].id == c.compression.compressor) current = int64_t(i);
  }
  auto add = [&](const char* name, int64_t value, int64_t minimum, int64_t maximum, std::vector<std::string> choices,
                 std::optional<int64_t> byDefault) {
    // The shown value is held to the field's range, but the channel's is not touched. A depth of 0
    // is offered as 1, and if the user leaves it at 1, ApplyCompressionFields sees no change and
    // the channel keeps 0.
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
  // Rounds the 16.16 rate to whole frames, in 64 bits so that adding the half cannot overflow.
  // 29.97 is shown as 30, and stays 29.97 in the channel unless the field is changed.
  add("frame rate", (int64_t(c.frameRate) + 32768) >> 16, 1, 120, {}, 30);
}

// What the window fields of the compression page changed, applied.
void ApplyCompressionFields(VideoChannel& c, const std::vector<DialogField>& fields,
                            const std::vector<DialogField>& offered) {
  for (size_t k = 0; k < fields.size() && k < offered.size(); ++k) {
    const DialogField& f = fields[k];
    // Skipping untouched fields does more than save work: the offered values may have been rounded
    // or clamped, and writing them back would alter settings the user never changed.
    if (!f.windowOnly || f.value == offered[k].value) continue;
    const int64_t v = std::clamp(f.value, f.minimum, f.maximum);
    // The field's range ends at the last entry, so the clamped value is a valid index into
    // Compressors().
    if (f.name == "compressor") c.compression.compressor = Compressors()[size_t(v)].id;
    if (f.name == "depth") c.compression.depth = int16_t(v);
    if (f.name == "spatial quality") c.compression.spatialQuality = CodecQ(v);
    if (f.name == "temporal quality") c.compression.temporalQuality = CodecQ(v);
    if (f.name == "key frame rate") c.compression.keyFrameRate = int32_t(v);
    // Back to 16.16: 15 frames per second becomes 983040.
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
  // Each output may be null, so a caller can ask for just the values it needs.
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
    // Checked before anything is stored, so a refused call leaves all five settings as they were.
    if (FindCompressor(compressor) == nullptr) return ComponentResult(paramErr);
    c.compression = CompressionSettings{depth, compressor, spatialQuality, temporalQuality, int32_t(keyFrameRate)};
    return ComponentResult(noErr);
  });
}

// ---------------------------------------------------------------- digitizer controls

namespace {

// Hands fn a copy of the controls and writes it back when fn returns true; getters return false
// and so never touch the device. Reading the source first matters for setters too: SetControls
// sends the whole set, and setting the hue on stale values would also push back an old brightness.
template <class Fn>
ComponentResult WithControls(VideoDigitizerComponent digitizer, Fn fn) {
  Digitizer* d = Instances().Find<Digitizer>(digitizer);
  if (d == nullptr) return badComponentInstance;
  if (d->source) d->source->Read(&d->controls);  // a camera's controls are the device's
  PictureControls c = d->controls;
  if (fn(c)) SetControls(*d, c);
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

// Makes the getter and setter pair for one control: Name is pasted into the function names and
// field picks the member. The setter takes a pointer as the getter does, but reads through it and
// does not write back the value in effect.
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
