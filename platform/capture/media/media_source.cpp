#include "platform/capture/media/media_source.h"

#include "platform/capture/capture_platform.h"
#include "platform/capture/core/frame_scaler.h"
#include "platform/parallel/row_bands.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <filesystem>
#include <vector>

namespace kelvora::capture {

namespace {

// FFmpeg, for decoding and recording alike, speaks only of errors: its
// notes would fill the movie's output. Errors of a camera that went away
// come back as return codes, which the digitizer reports once in words of
// its own, so the device's errors are not printed as well.
thread_local int gQuietDepth = 0;
void LogErrors(void* context, int level, const char* format, va_list args) {
  if (level > AV_LOG_ERROR || gQuietDepth > 0) return;
  av_log_default_callback(context, level, format, args);
}
// While one lives, FFmpeg prints nothing on this thread.
struct Quiet {
  explicit Quiet(bool on) : on(on) { gQuietDepth += on; }
  ~Quiet() { gQuietDepth -= on; }
  bool on;
};
const bool QuietFfmpeg = [] {
  av_log_set_level(AV_LOG_ERROR);
  av_log_set_callback(LogErrors);
  return true;
}();

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace

struct MediaSource::Impl {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* decoded = nullptr;  // scratch for receiving
  AVFrame* latest = nullptr;  // the last frame read
  AVFrame* pending = nullptr;  // decoded ahead of its time (real-time files)
  bool havePending = false;
  FrameScaler scaler;
  int stream = -1;
  bool device = false;  // the microphone: its errors are reported in our words
  bool haveFrame = false;
  bool draining = false;  // the demuxer is done; the decoder gives what it holds
  bool ended = false;
  bool failedAhead = false;  // decoding the frame after the one kept failed: said at the next read
  // Sound, when the input has it: decoded as packets come, resampled to
  // 16-bit samples at the format's rate and channels, kept until taken.
  int audioStream = -1;
  AVCodecContext* audio = nullptr;
  SwrContext* resampler = nullptr;
  AVFrame* audioFrame = nullptr;
  SoundFormat soundFormat;
  std::deque<int16_t> sound;  // the channels interleaved

  ~Impl() {
    const Quiet quiet(device);  // a device that went away complains as its buffers go
    swr_free(&resampler);
    av_frame_free(&audioFrame);
    avcodec_free_context(&audio);
    av_frame_free(&latest);
    av_frame_free(&pending);
    av_frame_free(&decoded);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }
};

// The resampler from the decoder's sound to the format's; false when
// there is none.
static bool MakeResampler(MediaSource::Impl& m) {
  swr_free(&m.resampler);
  AVChannelLayout out;
  av_channel_layout_default(&out, m.soundFormat.channels);
  return swr_alloc_set_opts2(&m.resampler, &out, AV_SAMPLE_FMT_S16, m.soundFormat.rate, &m.audio->ch_layout,
                             m.audio->sample_fmt, m.audio->sample_rate, 0, nullptr) >= 0 &&
         swr_init(m.resampler) >= 0;
}

// Opens the input's sound stream for decoding into the format's samples.
static void OpenSound(MediaSource::Impl& m) {
  const AVCodec* decoder = nullptr;
  m.audioStream = av_find_best_stream(m.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
  if (m.audioStream < 0 || decoder == nullptr) {
    m.audioStream = -1;
    return;
  }
  m.audio = avcodec_alloc_context3(decoder);
  avcodec_parameters_to_context(m.audio, m.format->streams[m.audioStream]->codecpar);
  m.audio->thread_count = 1;
  if (avcodec_open2(m.audio, decoder, nullptr) < 0 || !MakeResampler(m)) {
    avcodec_free_context(&m.audio);
    swr_free(&m.resampler);
    m.audioStream = -1;
    return;
  }
  m.audioFrame = av_frame_alloc();
}

// Decodes one sound packet into the kept samples; at most a few seconds
// are kept, so sound nobody takes does not pile up.
static void DecodeSound(MediaSource::Impl& m, const AVPacket* packet) {
  if (avcodec_send_packet(m.audio, packet) < 0) return;
  while (avcodec_receive_frame(m.audio, m.audioFrame) == 0) {
    const int most = swr_get_out_samples(m.resampler, m.audioFrame->nb_samples);
    const size_t channels = size_t(m.soundFormat.channels);
    std::vector<int16_t> out(size_t(std::max(most, 0)) * channels);
    uint8_t* planes[1] = {reinterpret_cast<uint8_t*>(out.data())};
    const int got = swr_convert(m.resampler, planes, most, const_cast<const uint8_t**>(m.audioFrame->extended_data),
                                m.audioFrame->nb_samples);
    if (got > 0) m.sound.insert(m.sound.end(), out.begin(), out.begin() + long(size_t(got) * channels));
    av_frame_unref(m.audioFrame);
  }
  const size_t mostKept = 5 * size_t(m.soundFormat.rate) * size_t(m.soundFormat.channels);
  while (m.sound.size() > mostKept) m.sound.pop_front();
}

// libavdevice's inputs (ALSA), registered once.
static void RegisterDevices() {
  static const bool registered = [] {
    avdevice_register_all();
    return true;
  }();
  (void)registered;
}

// Opens a movie file and its streams.
static std::unique_ptr<MediaSource::Impl> OpenInput(const std::string& url, std::string* error) {
  auto impl = std::make_unique<MediaSource::Impl>();
  int err = avformat_open_input(&impl->format, url.c_str(), nullptr, nullptr);
  if (err < 0) {
    *error = url + ": " + AvError(err);
    return nullptr;
  }
  if ((err = avformat_find_stream_info(impl->format, nullptr)) < 0) {
    *error = url + ": " + AvError(err);
    return nullptr;
  }
  const AVCodec* decoder = nullptr;
  impl->stream = av_find_best_stream(impl->format, AVMEDIA_TYPE_VIDEO, -1, -1, &decoder, 0);
  if (impl->stream < 0 || decoder == nullptr) {
    *error = url + ": no video stream that can be decoded";
    return nullptr;
  }
  impl->codec = avcodec_alloc_context3(decoder);
  avcodec_parameters_to_context(impl->codec, impl->format->streams[impl->stream]->codecpar);
  // The decoder's own threads, as many as the worker pool has: FFmpeg's
  // frame threads hand the frames back in order and whole, so what a grab
  // sees is the same; with one thread (KELVORA_THREADS=1) it stays on the
  // host's.
  impl->codec->thread_count = BandThreads();
  impl->codec->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  if ((err = avcodec_open2(impl->codec, decoder, nullptr)) < 0) {
    *error = url + ": " + AvError(err);
    return nullptr;
  }
  OpenSound(*impl);
  impl->packet = av_packet_alloc();
  impl->decoded = av_frame_alloc();
  impl->latest = av_frame_alloc();
  impl->pending = av_frame_alloc();
  return impl;
}

MediaSource::MediaSource(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MediaSource::~MediaSource() = default;

std::unique_ptr<MediaSource> MediaSource::OpenFile(const std::string& path, std::string* error) {
  auto impl = OpenInput(path, error);
  return impl ? std::unique_ptr<MediaSource>(new MediaSource(std::move(impl))) : nullptr;
}

// Decodes one frame into `into`; without blocking when the input was
// opened non-blocking and nothing has arrived.
MediaSource::Status MediaSource::DecodeOne(AVFrame* into) {
  Impl& m = *impl_;
  if (m.ended) return Status::kEnd;
  for (;;) {
    int err = avcodec_receive_frame(m.codec, into);
    if (err == 0) return Status::kFrame;
    if (err == AVERROR_EOF || (err == AVERROR(EAGAIN) && m.draining)) {
      m.ended = true;
      return Status::kEnd;
    }
    if (err != AVERROR(EAGAIN)) {
      error_ = "decoding failed: " + AvError(err);
      return Status::kFailed;
    }
    err = av_read_frame(m.format, m.packet);
    if (err == AVERROR(EAGAIN)) return Status::kNoNewFrame;
    if (err == AVERROR_EOF) {
      m.draining = true;
      avcodec_send_packet(m.codec, nullptr);
      continue;
    }
    if (err < 0) {
      error_ = "reading failed: " + AvError(err);
      return Status::kFailed;
    }
    if (m.packet->stream_index == m.stream) err = avcodec_send_packet(m.codec, m.packet);
    if (m.packet->stream_index == m.audioStream && m.audioStream >= 0) DecodeSound(m, m.packet);
    av_packet_unref(m.packet);
    if (err < 0 && err != AVERROR(EAGAIN)) {
      error_ = "decoding failed: " + AvError(err);
      return Status::kFailed;
    }
  }
}

void MediaSource::Keep(AVFrame* frame) {
  av_frame_unref(impl_->latest);
  av_frame_move_ref(impl_->latest, frame);
  impl_->haveFrame = true;
}

// Each frame is decoded one read ahead, so the read that gives a file's
// last frame already knows it is the last (LastFrame).
MediaSource::Status MediaSource::ReadNext() {
  Impl& m = *impl_;
  if (m.failedAhead) return Status::kFailed;
  if (m.havePending) {
    m.havePending = false;
    Keep(m.pending);
  } else {
    const Status s = DecodeOne(m.decoded);
    if (s != Status::kFrame) return s;
    Keep(m.decoded);
  }
  const Status ahead = DecodeOne(m.pending);
  if (ahead == Status::kFrame) m.havePending = true;
  if (ahead == Status::kFailed) m.failedAhead = true;
  return Status::kFrame;
}

bool MediaSource::LastFrame() const { return impl_->haveFrame && !impl_->havePending && impl_->ended; }

MediaSource::Status MediaSource::ReadUntil(double seconds) {
  Impl& m = *impl_;
  if (m.failedAhead) return Status::kFailed;
  const AVRational timeBase = m.format->streams[m.stream]->time_base;
  // A frame is due from half a frame before its time: a grab paced at the
  // file's own rate, a little early or late, then takes each frame once.
  const double rate = av_q2d(m.format->streams[m.stream]->avg_frame_rate);
  seconds += rate > 0 ? 0.5 / rate : 1.0 / 60;
  Status result = Status::kNoNewFrame;
  for (;;) {
    if (!m.havePending) {
      const Status s = DecodeOne(m.pending);
      if (s != Status::kFrame) return result == Status::kFrame ? result : s;
      m.havePending = true;
    }
    const int64_t pts = m.pending->best_effort_timestamp;
    const double at = pts == AV_NOPTS_VALUE ? 0 : double(pts) * av_q2d(timeBase);
    if (m.haveFrame && at > seconds) return result;  // not due yet
    m.havePending = false;
    Keep(m.pending);
    result = Status::kFrame;
  }
}

bool MediaSource::HasFrame() const { return impl_->haveFrame; }

bool MediaSource::HasSound() const { return impl_->audioStream >= 0; }

size_t MediaSource::TakeSound(int16_t* out, size_t frames) {
  std::deque<int16_t>& sound = impl_->sound;
  const size_t channels = size_t(impl_->soundFormat.channels);
  const size_t n = std::min(frames, sound.size() / channels);
  std::copy(sound.begin(), sound.begin() + long(n * channels), out);
  sound.erase(sound.begin(), sound.begin() + long(n * channels));
  return n;
}

void MediaSource::SetSoundFormat(const SoundFormat& format) {
  Impl& m = *impl_;
  if (format.rate == m.soundFormat.rate && format.channels == m.soundFormat.channels) return;
  m.soundFormat = format;
  m.sound.clear();  // kept in the old format
  if (m.audioStream >= 0 && !MakeResampler(m)) m.audioStream = -1;
}

// Without a sound card ALSA's library prints complaints of its own when
// asked for its default device, so a microphone is only looked for where
// the kernel has a sound capture device.
static bool SoundCaptureDeviceExists() {
  std::error_code ec;
  for (const auto& item : std::filesystem::directory_iterator("/dev/snd", ec)) {
    const std::string name = item.path().filename().string();
    if (name.rfind("pcmC", 0) == 0 && name.back() == 'c') return true;
  }
  return false;
}

std::vector<std::string> MediaSource::SoundInputs() {
  std::vector<std::string> names = {"default"};
  if (!SoundCaptureDeviceExists()) return names;
  RegisterDevices();
  const AVInputFormat* alsa = av_find_input_format("alsa");
  AVDeviceInfoList* list = nullptr;
  const Quiet quiet(true);
  if (alsa == nullptr || avdevice_list_input_sources(alsa, nullptr, nullptr, &list) < 0) return names;
  // Each card's devices as the kernel has them, and through ALSA's
  // conversions (plughw), which take any rate and channels.
  for (int i = 0; i < list->nb_devices; ++i) {
    const std::string name = list->devices[i]->device_name ? list->devices[i]->device_name : "";
    if ((name.rfind("hw:", 0) == 0 || name.rfind("plughw:", 0) == 0) &&
        std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(name);
  }
  avdevice_free_list_devices(&list);
  return names;
}

std::unique_ptr<MediaSource> MediaSource::OpenMicrophone(const SoundFormat& format, std::string* error) {
  if (!SoundCaptureDeviceExists()) {
    *error = "no sound input";
    return nullptr;
  }
  RegisterDevices();
  const AVInputFormat* alsa = av_find_input_format("alsa");
  if (alsa == nullptr) {
    *error = "this FFmpeg has no ALSA input";
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->device = true;
  impl->format = avformat_alloc_context();
  if (impl->format == nullptr) {
    *error = "out of memory";
    return nullptr;
  }
  impl->format->flags |= AVFMT_FLAG_NONBLOCK;  // before opening: the device is opened with it
  impl->soundFormat = format;
  const Quiet quiet(true);
  AVDictionary* options = nullptr;
  av_dict_set_int(&options, "sample_rate", format.rate, 0);
  av_dict_set_int(&options, "channels", format.channels, 0);
  int err = avformat_open_input(&impl->format, format.device.c_str(), alsa, &options);
  av_dict_free(&options);
  if (err < 0) {
    *error = "no sound input " + format.device + ": " + AvError(err);
    return nullptr;
  }
  OpenSound(*impl);
  if (impl->audioStream < 0) {
    *error = "the sound input cannot be decoded";
    return nullptr;
  }
  impl->packet = av_packet_alloc();
  return std::unique_ptr<MediaSource>(new MediaSource(std::move(impl)));
}

void MediaSource::PumpSound() {
  Impl& m = *impl_;
  const Quiet quiet(m.device);
  if (m.audioStream < 0 || m.packet == nullptr) return;
  for (int i = 0; i < 64 && av_read_frame(m.format, m.packet) >= 0; ++i) {
    if (m.packet->stream_index == m.audioStream) DecodeSound(m, m.packet);
    av_packet_unref(m.packet);
  }
}

bool MediaSource::Draw(unsigned char* base, long rowBytes, int width, int height) {
  Impl& m = *impl_;
  if (!m.haveFrame || width <= 0 || height <= 0) return false;
  if (!m.scaler.Draw(PictureOf(*m.latest), base, rowBytes, width, height)) {
    error_ = "cannot convert this video's pixels";
    return false;
  }
  return true;
}

}  // namespace kelvora::capture
