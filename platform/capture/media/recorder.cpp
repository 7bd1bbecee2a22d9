#include "platform/capture/media/recorder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/gdi/replacing_file.h"

namespace kelvora::capture {

namespace {


constexpr int kAudioChunk = 1024;  // sample frames a sound packet

std::string AvError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// How the platform's 0-1024 quality scale and key-frame rate map onto an
// encoder: quantiser-scaled codecs take q from 31 (minimum) to 1 (maximum),
// H.264 a constant rate factor from 51 to 0, ProRes its profile; the
// lossless codecs have nothing to set. The key-frame rate is the GOP size.
void ApplyQuality(AVCodecContext* ctx, const std::string& encoder, const CompressionSettings& c) {
  const double q = std::clamp(double(c.spatialQuality), 0.0, 1024.0) / 1024.0;
  ctx->gop_size = c.keyFrameRate > 0 ? c.keyFrameRate : 12;
  if (encoder == "mjpeg" || encoder == "mpeg4" || encoder == "svq1") {
    ctx->flags |= AV_CODEC_FLAG_QSCALE;
    ctx->global_quality = int(FF_QP2LAMBDA * (31.0 - 30.0 * q));
  } else if (encoder == "libx264") {
    // No reordered frames: a frame shows when it is decoded, so the last
    // frame's duration makes the movie last exactly as long as recorded,
    // however unevenly the frames came (with reordering the frame shown
    // last is not the one written last, and the movie came up short).
    ctx->max_b_frames = 0;
    av_opt_set(ctx->priv_data, "preset", "veryfast", 0);
    av_opt_set_double(ctx->priv_data, "crf", 51.0 * (1.0 - q), 0);
    av_opt_set(ctx->priv_data, "threads", "1", 0);
  } else if (encoder == "prores_ks") {
    av_opt_set_int(ctx->priv_data, "profile", q < 0.25 ? 0 : q < 0.5 ? 1 : q < 0.75 ? 2 : 3, 0);
  }
}

}  // namespace

struct MovieRecorder::Impl {
  AVFormatContext* format = nullptr;
  AVCodecContext* video = nullptr;
  AVCodecContext* audio = nullptr;
  AVStream* videoStream = nullptr;
  AVStream* audioStream = nullptr;
  SwsContext* scaler = nullptr;
  AVFrame* frame = nullptr;
  AVFrame* sound = nullptr;
  AVPacket* packet = nullptr;
  int width = 0, height = 0;
  int64_t lastPts = -1;
  int64_t framePts = 33;  // one frame's time, in the video time base
  // Each video packet waits for the next, whose time gives it its
  // duration; the last one lasts until the recording's end.
  AVPacket* held = nullptr;
  // How far the first packet's decoding time runs ahead of its showing
  // time (encoders that reorder frames); the movie's length allows for it.
  int64_t reorderLead = -1;
  int64_t samplesWritten = 0;
  MovieRecorder::SoundFeed feed;
  SoundFormat soundFormat;
  std::vector<int16_t> fed;  // a chunk from the feed, before an 8-bit track's conversion
  bool failed = false;
  bool finished = false;

  ~Impl() {
    sws_freeContext(scaler);
    av_frame_free(&frame);
    av_frame_free(&sound);
    av_packet_free(&packet);
    av_packet_free(&held);
    avcodec_free_context(&video);
    avcodec_free_context(&audio);
    if (format) {
      if (format->pb) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }

  // Sends a frame (null: flush) and writes every packet that comes out.
  bool Encode(AVCodecContext* ctx, AVStream* stream, AVFrame* f, std::string* why) {
    int err = avcodec_send_frame(ctx, f);
    if (err < 0 && err != AVERROR_EOF) {
      *why = "encoding failed: " + AvError(err);
      return false;
    }
    for (;;) {
      err = avcodec_receive_packet(ctx, packet);
      if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return true;
      if (err < 0) {
        *why = "encoding failed: " + AvError(err);
        return false;
      }
      av_packet_rescale_ts(packet, ctx->time_base, stream->time_base);
      packet->stream_index = stream->index;
      if (stream == videoStream) {
        if (reorderLead < 0) reorderLead = std::max<int64_t>(packet->pts - packet->dts, 0);
        if (held->data != nullptr) {  // the packet before: its duration is known now
          held->duration = std::max<int64_t>(packet->dts - held->dts, 1);
          if (!Write(held, why)) return false;
        }
        av_packet_move_ref(held, packet);
        continue;
      }
      if (!Write(packet, why)) return false;
    }
  }

  // The held packet, last of the movie, lasting until `end` (stream time).
  bool WriteLast(int64_t end, std::string* why) {
    if (held == nullptr || held->data == nullptr) return true;
    held->duration = std::max<int64_t>(end - std::max<int64_t>(reorderLead, 0) - held->dts, 1);
    return Write(held, why);
  }

  bool Write(AVPacket* p, std::string* why) {
    const int err = av_interleaved_write_frame(format, p);
    if (err < 0) {
      *why = "writing the movie failed: " + AvError(err);
      return false;
    }
    return true;
  }

  // The sound up to the given time, from the feed, in whole packets; at
  // the end (`last`) the rest as a shorter one, so the track lasts as long
  // as the recording at every rate.
  bool SoundUpTo(double seconds, std::string* why, bool last = false) {
    if (audio == nullptr) return true;
    const int64_t due = int64_t(seconds * soundFormat.rate);
    const size_t channels = size_t(soundFormat.channels);
    while (samplesWritten + kAudioChunk <= due || (last && samplesWritten < due)) {
      const size_t frames = size_t(std::min<int64_t>(kAudioChunk, due - samplesWritten)), values = frames * channels;
      if (av_frame_make_writable(sound) < 0) return false;
      sound->nb_samples = int(frames);
      fed.resize(values);
      const size_t got = std::min(feed(fed.data(), frames), frames);
      std::fill(fed.begin() + long(got * channels), fed.end(), int16_t(0));
      if (soundFormat.sampleSize == 8)
        for (size_t i = 0; i < values; ++i) sound->data[0][i] = uint8_t((fed[i] >> 8) + 128);
      else
        std::copy(fed.begin(), fed.end(), reinterpret_cast<int16_t*>(sound->data[0]));
      sound->pts = samplesWritten;
      samplesWritten += int64_t(frames);
      if (!Encode(audio, audioStream, sound, why)) return false;
    }
    return true;
  }
};

MovieRecorder::MovieRecorder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

MovieRecorder::~MovieRecorder() { Finish(); }

std::unique_ptr<MovieRecorder> MovieRecorder::Start(const std::string& path, int width, int height,
                                                    double framesPerSecond, const CompressionSettings& compression,
                                                    SoundFeed feed, const SoundFormat& soundFormat,
                                                    std::string* why) {
  const Compressor* compressor = FindCompressor(compression.compressor);
  if (compressor == nullptr) {
    *why = "no such compressor";
    return nullptr;
  }
  // A movie of sound alone has no picture size.
  const bool pictures = width > 0 || height > 0;
  if (!pictures && !feed) {
    *why = "there is neither video nor sound to record";
    return nullptr;
  }
  const AVCodec* codec = avcodec_find_encoder_by_name(compressor->encoder.c_str());
  if (pictures && (codec == nullptr || width <= 0 || height <= 0)) {
    *why = "the compressor " + compressor->typeName + " cannot record this";
    return nullptr;
  }
  auto m = std::make_unique<Impl>();
  int err = avformat_alloc_output_context2(&m->format, nullptr, "mov", path.c_str());
  if (err < 0 || m->format == nullptr) {
    *why = "cannot make a movie: " + AvError(err);
    return nullptr;
  }
  m->width = width;
  m->height = height;
  m->feed = std::move(feed);
  m->packet = av_packet_alloc();
  m->held = av_packet_alloc();

  if (pictures) {
    m->video = avcodec_alloc_context3(codec);
    m->video->width = width;
    m->video->height = height;
    m->video->time_base = AVRational{1, 1000};
    m->video->framerate = AVRational{int(std::lround(framesPerSecond > 0 ? framesPerSecond : 30)), 1};
    m->framePts = std::max<int64_t>(1, std::llround(1000.0 / (framesPerSecond > 0 ? framesPerSecond : 30)));
    m->video->pix_fmt = compressor->encoder == "rawvideo" ? AV_PIX_FMT_RGB24
                        : codec->pix_fmts                  ? codec->pix_fmts[0]
                                                           : AV_PIX_FMT_YUV420P;
    if (compressor->encoder == "mjpeg") m->video->color_range = AVCOL_RANGE_JPEG;
    m->video->thread_count = 1;  // the host's thread only
    if (m->format->oformat->flags & AVFMT_GLOBALHEADER) m->video->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    ApplyQuality(m->video, compressor->encoder, compression);
    if ((err = avcodec_open2(m->video, codec, nullptr)) < 0) {
      *why = "the compressor " + compressor->typeName + " cannot record " + std::to_string(width) + "x" +
             std::to_string(height) + ": " + AvError(err);
      return nullptr;
    }
    m->videoStream = avformat_new_stream(m->format, nullptr);
    avcodec_parameters_from_context(m->videoStream->codecpar, m->video);
    m->videoStream->time_base = m->video->time_base;
    m->frame = av_frame_alloc();
    m->frame->format = m->video->pix_fmt;
    m->frame->width = width;
    m->frame->height = height;
    av_frame_get_buffer(m->frame, 0);
    m->scaler = sws_getContext(width, height, AV_PIX_FMT_0RGB, width, height, m->video->pix_fmt, SWS_BILINEAR, nullptr,
                               nullptr, nullptr);
  }

  if (m->feed) {
    if (!Recordable(soundFormat)) {
      *why = "the sound format cannot be recorded";
      return nullptr;
    }
    m->soundFormat = soundFormat;
    const bool eightBit = soundFormat.sampleSize == 8;
    const AVSampleFormat samples = eightBit ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
    const AVCodec* pcm = avcodec_find_encoder(eightBit ? AV_CODEC_ID_PCM_U8 : AV_CODEC_ID_PCM_S16LE);
    m->audio = avcodec_alloc_context3(pcm);
    m->audio->sample_rate = soundFormat.rate;
    m->audio->sample_fmt = samples;
    av_channel_layout_default(&m->audio->ch_layout, soundFormat.channels);
    m->audio->time_base = AVRational{1, soundFormat.rate};
    if (avcodec_open2(m->audio, pcm, nullptr) < 0) {
      *why = "no sound encoder";
      return nullptr;
    }
    m->audioStream = avformat_new_stream(m->format, nullptr);
    avcodec_parameters_from_context(m->audioStream->codecpar, m->audio);
    m->audioStream->time_base = m->audio->time_base;
    m->sound = av_frame_alloc();
    m->sound->format = samples;
    m->sound->sample_rate = soundFormat.rate;
    av_channel_layout_default(&m->sound->ch_layout, soundFormat.channels);
    m->sound->nb_samples = kAudioChunk;
    av_frame_get_buffer(m->sound, 0);
  }

  // The movie is written beside the file it replaces and takes its place
  // once started, so a start that fails changes nothing.
  gdi::ReplacingFile file(path);
  if (!file.open()) {
    *why = file.error();
    return nullptr;
  }
  file.CloseStream();  // FFmpeg writes it by its name
  if ((err = avio_open(&m->format->pb, file.newPath().c_str(), AVIO_FLAG_WRITE)) < 0) {
    *why = "cannot write " + path + ": " + AvError(err);
    return nullptr;
  }
  AVDictionary* options = nullptr;
  // Fragments make every part written so far playable on its own.
  av_dict_set(&options, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
  av_dict_set(&options, "frag_duration", "1000000", 0);
  err = avformat_write_header(m->format, &options);
  av_dict_free(&options);
  if (err >= 0) {
    avio_flush(m->format->pb);
    if (m->format->pb->error < 0) err = m->format->pb->error;
  }
  if (err < 0) {
    *why = "cannot write " + path + ": " + AvError(err);
    return nullptr;
  }
  if (!file.Commit()) {
    *why = file.error();
    return nullptr;
  }
  return std::unique_ptr<MovieRecorder>(new MovieRecorder(std::move(m)));
}

bool MovieRecorder::AddFrame(const unsigned char* pixels, long rowBytes, double seconds) {
  Impl& m = *impl_;
  if (m.failed || m.finished || m.video == nullptr) return false;
  if (av_frame_make_writable(m.frame) < 0) return !(m.failed = true);
  const uint8_t* planes[1] = {pixels};
  const int strides[1] = {int(rowBytes)};
  sws_scale(m.scaler, planes, strides, 0, m.height, m.frame->data, m.frame->linesize);
  m.frame->pts = std::max<int64_t>(int64_t(std::llround(seconds * 1000.0)), m.lastPts + 1);
  // Quantiser-scaled encoders take their quality from each frame.
  if (m.video->flags & AV_CODEC_FLAG_QSCALE) m.frame->quality = m.video->global_quality;
  m.lastPts = m.frame->pts;
  if (!m.Encode(m.video, m.videoStream, m.frame, &error_) || !m.SoundUpTo(seconds, &error_)) m.failed = true;
  if (!m.failed && avio_feof(m.format->pb) == 0 && m.format->pb->error < 0) {
    error_ = "writing the movie failed: " + AvError(m.format->pb->error);
    m.failed = true;
  }
  return !m.failed;
}

bool MovieRecorder::HasPictures() const { return impl_->video != nullptr; }

bool MovieRecorder::AddSound(double seconds) {
  Impl& m = *impl_;
  if (m.failed || m.finished) return false;
  if (!m.SoundUpTo(seconds, &error_)) m.failed = true;
  if (!m.failed && avio_feof(m.format->pb) == 0 && m.format->pb->error < 0) {
    error_ = "writing the movie failed: " + AvError(m.format->pb->error);
    m.failed = true;
  }
  return !m.failed;
}

bool MovieRecorder::Finish(double endSeconds) {
  Impl& m = *impl_;
  if (m.finished) return !m.failed;
  m.finished = true;
  // Every frame has its duration: the last lasts until the end asked for
  // (by default a frame's time), and at least a millisecond.
  const int64_t end = endSeconds < 0 ? m.lastPts + m.framePts
                                     : std::max<int64_t>(std::llround(endSeconds * 1000.0), m.lastPts + 1);
  if (!m.failed) {
    if (m.video && (!m.Encode(m.video, m.videoStream, nullptr, &error_) ||
                    !m.WriteLast(av_rescale_q(end, m.video->time_base, m.videoStream->time_base), &error_)))
      m.failed = true;
    if (m.audio &&
        (!m.SoundUpTo(double(end) / 1000.0, &error_, true) || !m.Encode(m.audio, m.audioStream, nullptr, &error_)))
      m.failed = true;
  }
  // The trailer closes the last fragment; whatever came before it is
  // playable even when this cannot be written.
  if (av_write_trailer(m.format) < 0 && !m.failed) {
    error_ = "closing the movie failed";
    m.failed = true;
  }
  avio_closep(&m.format->pb);
  return !m.failed;
}

}  // namespace kelvora::capture
