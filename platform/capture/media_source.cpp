/*
 * Decodes the video stream of a file or a video4linux2 device with FFmpeg and draws the frame last
 * kept at whatever size the caller asks for. OpenFile and OpenCamera share OpenInput, which sets
 * up the demuxer and decoder that a MediaSource then owns. The three read methods differ in when
 * they stop, but each pulls frames through DecodeOne and hands them to Keep, which makes them the
 * latest frame. Draw works from that latest frame alone, so it needs one successful read first and
 * can then be repeated without decoding again.
 */
#include "platform/capture/media_source.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <vector>

namespace kvcapture {

namespace {

// FFmpeg, for decoding and recording alike, speaks only of errors: its
// notes would fill the movie's output.
const bool QuietFfmpeg = [] {
  // The level is global to the process, and setting it in a namespace-scope initialiser spares
  // every caller from doing so.
  av_log_set_level(AV_LOG_ERROR);
  return true;
}();

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

}  // namespace

// Owns every FFmpeg object of one input. At most two frames are held between calls: latest, which
// Draw shows, and pending, which ReadUntil decoded too early.
struct MediaSource::Impl {
  AVFormatContext* format = nullptr;
  AVCodecContext* codec = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* decoded = nullptr;  // scratch for receiving
  AVFrame* latest = nullptr;  // the last frame read
  AVFrame* pending = nullptr;  // decoded ahead of its time (real-time files)
  // True only while pending holds a frame that no read has delivered yet.
  bool havePending = false;
  SwsContext* scaler = nullptr;
  std::vector<unsigned char> pixels;  // scaled picture before it goes to the caller's rows
  int stream = -1;
  bool haveFrame = false;
  bool draining = false;  // the demuxer is done; the decoder gives what it holds
  // Once set it stays set, so DecodeOne answers kEnd from then on without touching the decoder.
  bool ended = false;

  // These calls all accept null, so OpenInput can return at any step and leave a half-built Impl
  // to be freed here.
  ~Impl() {
    sws_freeContext(scaler);
    av_frame_free(&latest);
    av_frame_free(&pending);
    av_frame_free(&decoded);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
  }
};

static std::unique_ptr<MediaSource::Impl> OpenInput(const std::string& url, const AVInputFormat* input,
                                                    bool nonBlocking, std::string* error) {
  auto impl = std::make_unique<MediaSource::Impl>();
  int err = avformat_open_input(&impl->format, url.c_str(), input, nullptr);
  if (err < 0) {
    *error = url + ": " + AvError(err);
    return nullptr;
  }
  // With this flag av_read_frame may answer EAGAIN instead of waiting, which DecodeOne turns into
  // kNoNewFrame.
  if (nonBlocking) impl->format->flags |= AVFMT_FLAG_NONBLOCK;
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
  impl->codec->thread_count = 1;  // the host's thread only
  if ((err = avcodec_open2(impl->codec, decoder, nullptr)) < 0) {
    *error = url + ": " + AvError(err);
    return nullptr;
  }
  impl->packet = av_packet_alloc();
  impl->decoded = av_frame_alloc();
  impl->latest = av_frame_alloc();
  impl->pending = av_frame_alloc();
  return impl;
}

MediaSource::MediaSource(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MediaSource::~MediaSource() = default;

std::unique_ptr<MediaSource> MediaSource::OpenFile(const std::string& path, std::string* error) {
  auto impl = OpenInput(path, nullptr, false, error);
  return impl ? std::unique_ptr<MediaSource>(new MediaSource(std::move(impl))) : nullptr;
}

std::unique_ptr<MediaSource> MediaSource::OpenCamera(const std::string& device, std::string* error) {
  // A static initialiser runs once however many cameras are opened; the device inputs must be
  // registered before the lookup by name can find one.
  static const bool registered = [] {
    avdevice_register_all();
    return true;
  }();
  (void)registered;
  const AVInputFormat* v4l2 = av_find_input_format("video4linux2");
  if (v4l2 == nullptr) {
    *error = device + ": this FFmpeg has no video4linux2 input";
    return nullptr;
  }
  auto impl = OpenInput(device, v4l2, true, error);
  return impl ? std::unique_ptr<MediaSource>(new MediaSource(std::move(impl))) : nullptr;
}

// Decodes one frame into `into`; without blocking when the input was
// opened non-blocking and nothing has arrived.
MediaSource::Status MediaSource::DecodeOne(AVFrame* into) {
  Impl& m = *impl_;
  if (m.ended) return Status::kEnd;
  for (;;) {
    // The decoder is asked before the demuxer, so frames it already holds come out before another
    // packet is read.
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
      // The null packet tells the decoder that no more input follows; the loop then collects the
      // frames it still holds until it reports the end.
      m.draining = true;
      avcodec_send_packet(m.codec, nullptr);
      continue;
    }
    if (err < 0) {
      error_ = "reading failed: " + AvError(err);
      return Status::kFailed;
    }
    // Packets of other streams, such as sound, are dropped; the unref that follows is needed
    // either way, as the packet is reused.
    if (m.packet->stream_index == m.stream) err = avcodec_send_packet(m.codec, m.packet);
    av_packet_unref(m.packet);
    if (err < 0 && err != AVERROR(EAGAIN)) {
      error_ = "decoding failed: " + AvError(err);
      return Status::kFailed;
    }
  }
}

void MediaSource::Keep(AVFrame* frame) {
  // av_frame_move_ref expects an empty destination, so the old picture is released first or its
  // buffers would leak. The source frame is left blank, ready for the next decode.
  av_frame_unref(impl_->latest);
  av_frame_move_ref(impl_->latest, frame);
  impl_->haveFrame = true;
}

MediaSource::Status MediaSource::ReadNext() {
  Impl& m = *impl_;
  // A frame ReadUntil held back is next in file order, so it goes out before anything new is
  // decoded.
  if (m.havePending) {
    m.havePending = false;
    Keep(m.pending);
    return Status::kFrame;
  }
  const Status s = DecodeOne(m.decoded);
  if (s == Status::kFrame) Keep(m.decoded);
  return s;
}

// Reads until DecodeOne has no more to give and keeps the last frame. This relies on a
// non-blocking input to stop at kNoNewFrame; a file would be decoded to its end. If frames arrived
// before an end or failure, the answer is still kFrame.
MediaSource::Status MediaSource::ReadNewest() {
  Status result = Status::kNoNewFrame;
  for (;;) {
    const Status s = DecodeOne(impl_->decoded);
    if (s != Status::kFrame) return result == Status::kFrame ? result : s;
    Keep(impl_->decoded);
    result = Status::kFrame;
  }
}

// With frames at 0, 0.04 and 0.08 s, a first call for 0.05 keeps the first two in turn, leaves the
// third pending and returns kFrame. A call for 0.06 then finds 0.08 still ahead and returns
// kNoNewFrame, the picture unchanged.
MediaSource::Status MediaSource::ReadUntil(double seconds) {
  Impl& m = *impl_;
  const AVRational timeBase = m.format->streams[m.stream]->time_base;
  Status result = Status::kNoNewFrame;
  for (;;) {
    if (!m.havePending) {
      const Status s = DecodeOne(m.pending);
      if (s != Status::kFrame) return result == Status::kFrame ? result : s;
      m.havePending = true;
    }
    const int64_t pts = m.pending->best_effort_timestamp;
    // A frame without a timestamp counts as time 0, so it is due at once for any time from 0 on.
    const double at = pts == AV_NOPTS_VALUE ? 0 : double(pts) * av_q2d(timeBase);
    // The first frame is kept whatever its time, so there is a picture to draw even when the
    // stream starts later than asked.
    if (m.haveFrame && at > seconds) return result;  // not due yet
    m.havePending = false;
    Keep(m.pending);
    result = Status::kFrame;
  }
}

bool MediaSource::HasFrame() const { return impl_->haveFrame; }

bool MediaSource::Draw(unsigned char* base, long rowBytes, int width, int height) {
  Impl& m = *impl_;
  if (!m.haveFrame || width <= 0 || height <= 0) return false;
  const AVFrame* f = m.latest;
  // The scaler is reused while sizes and pixel format stay the same and replaced when one changes,
  // so a new context must be stored back.
  m.scaler = sws_getCachedContext(m.scaler, f->width, f->height, AVPixelFormat(f->format), width, height,
                                  AV_PIX_FMT_ARGB, SWS_BILINEAR | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
  if (m.scaler == nullptr) {
    error_ = "cannot convert this video's pixels";
    return false;
  }
  // Scale into a buffer of our own, then copy rows: the caller's rows may
  // be padded and nothing may be written past 4 x width.
  const int stride = FFALIGN(4 * width, 64);
  // Rows here are rounded up to 64 bytes: a width of 322 needs 1288 bytes and gets 1344. Only the
  // 1288 are copied to the caller.
  m.pixels.resize(size_t(stride) * size_t(height) + 64);
  uint8_t* planes[4] = {m.pixels.data(), nullptr, nullptr, nullptr};
  int strides[4] = {stride, 0, 0, 0};
  sws_scale(m.scaler, f->data, f->linesize, 0, f->height, planes, strides);
  for (int y = 0; y < height; ++y)
    std::memcpy(base + long(y) * rowBytes, m.pixels.data() + size_t(y) * size_t(stride), 4 * size_t(width));
  return true;
}

}  // namespace kvcapture
