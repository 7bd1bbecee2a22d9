#include "platform/capture/camera/camera_picture.h"

#include <linux/videodev2.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <utility>

namespace kelvora::capture::camera {

namespace {

constexpr AVCodecID kRaw = AV_CODEC_ID_NONE;
constexpr AVPixelFormat kCoded = AV_PIX_FMT_NONE;

// Every format a camera's frames can be read in. The names are FFmpeg's,
// as its own V4L2 reader calls the same formats; formats whose planes lie
// in buffers of their own (multi-planar devices) share the name of the
// same pixels in one buffer.
constexpr FormatReading kReadings[] = {
    {V4L2_PIX_FMT_YUYV, "yuyv422", AV_PIX_FMT_YUYV422, kRaw, false, true},
    {V4L2_PIX_FMT_UYVY, "uyvy422", AV_PIX_FMT_UYVY422, kRaw, false, true},
    {V4L2_PIX_FMT_YUV420, "yuv420p", AV_PIX_FMT_YUV420P, kRaw, false, true},
    {V4L2_PIX_FMT_YUV422P, "yuv422p", AV_PIX_FMT_YUV422P, kRaw, false, true},
    {V4L2_PIX_FMT_YUV411P, "yuv411p", AV_PIX_FMT_YUV411P, kRaw, false, true},
    {V4L2_PIX_FMT_YUV410, "yuv410p", AV_PIX_FMT_YUV410P, kRaw, false, true},
    {V4L2_PIX_FMT_NV12, "nv12", AV_PIX_FMT_NV12, kRaw, false, true},
    {V4L2_PIX_FMT_RGB555, "rgb555le", AV_PIX_FMT_RGB555LE, kRaw, false, false},
    {V4L2_PIX_FMT_RGB555X, "rgb555be", AV_PIX_FMT_RGB555BE, kRaw, false, false},
    {V4L2_PIX_FMT_RGB565, "rgb565le", AV_PIX_FMT_RGB565LE, kRaw, false, false},
    {V4L2_PIX_FMT_RGB565X, "rgb565be", AV_PIX_FMT_RGB565BE, kRaw, false, false},
    {V4L2_PIX_FMT_BGR24, "bgr24", AV_PIX_FMT_BGR24, kRaw, false, false},
    {V4L2_PIX_FMT_RGB24, "rgb24", AV_PIX_FMT_RGB24, kRaw, false, false},
    {V4L2_PIX_FMT_BGR32, "bgr0", AV_PIX_FMT_BGR0, kRaw, false, false},
    {V4L2_PIX_FMT_RGB32, "0rgb", AV_PIX_FMT_0RGB, kRaw, false, false},
    {V4L2_PIX_FMT_XBGR32, "bgr0", AV_PIX_FMT_BGR0, kRaw, false, false},
    {V4L2_PIX_FMT_XRGB32, "0rgb", AV_PIX_FMT_0RGB, kRaw, false, false},
    {V4L2_PIX_FMT_GREY, "gray", AV_PIX_FMT_GRAY8, kRaw, false, false},
    {V4L2_PIX_FMT_Y16, "gray16le", AV_PIX_FMT_GRAY16LE, kRaw, false, false},
    {V4L2_PIX_FMT_SBGGR8, "bayer_bggr8", AV_PIX_FMT_BAYER_BGGR8, kRaw, false, false},
    {V4L2_PIX_FMT_SGBRG8, "bayer_gbrg8", AV_PIX_FMT_BAYER_GBRG8, kRaw, false, false},
    {V4L2_PIX_FMT_SGRBG8, "bayer_grbg8", AV_PIX_FMT_BAYER_GRBG8, kRaw, false, false},
    {V4L2_PIX_FMT_SRGGB8, "bayer_rggb8", AV_PIX_FMT_BAYER_RGGB8, kRaw, false, false},
    {V4L2_PIX_FMT_NV12M, "nv12", AV_PIX_FMT_NV12, kRaw, false, true},
    {V4L2_PIX_FMT_NV21M, "nv21", AV_PIX_FMT_NV21, kRaw, false, true},
    {V4L2_PIX_FMT_NV16M, "nv16", AV_PIX_FMT_NV16, kRaw, false, true},
    {V4L2_PIX_FMT_YUV420M, "yuv420p", AV_PIX_FMT_YUV420P, kRaw, false, true},
    {V4L2_PIX_FMT_YVU420M, "yuv420p", AV_PIX_FMT_YUV420P, kRaw, true, true},
    {V4L2_PIX_FMT_YUV422M, "yuv422p", AV_PIX_FMT_YUV422P, kRaw, false, true},
    {V4L2_PIX_FMT_YUV444M, "yuv444p", AV_PIX_FMT_YUV444P, kRaw, false, true},
    {V4L2_PIX_FMT_MJPEG, "mjpeg", kCoded, AV_CODEC_ID_MJPEG, false, false},
    {V4L2_PIX_FMT_JPEG, "mjpeg", kCoded, AV_CODEC_ID_MJPEG, false, false},
    {V4L2_PIX_FMT_H264, "h264", kCoded, AV_CODEC_ID_H264, false, false},
};

// The swscale matrix and range of a Y'CbCr stream, from what the driver
// reports (its defaults worked out as V4L2 defines them).
ColourDetails ColourOf(const StreamFormat& f) {
  const auto colorspace = v4l2_colorspace(f.colorspace);
  uint32_t encoding = f.ycbcrEncoding;
  if (encoding == V4L2_YCBCR_ENC_DEFAULT) encoding = V4L2_MAP_YCBCR_ENC_DEFAULT(colorspace);
  uint32_t quantization = f.quantization;
  if (quantization == V4L2_QUANTIZATION_DEFAULT)
    quantization = V4L2_MAP_QUANTIZATION_DEFAULT(false, colorspace, v4l2_ycbcr_encoding(encoding));
  ColourDetails d;
  switch (encoding) {
    case V4L2_YCBCR_ENC_709:
    case V4L2_YCBCR_ENC_XV709: d.matrix = SWS_CS_ITU709; break;
    case V4L2_YCBCR_ENC_BT2020:
    case V4L2_YCBCR_ENC_BT2020_CONST_LUM: d.matrix = SWS_CS_BT2020; break;
    case V4L2_YCBCR_ENC_SMPTE240M: d.matrix = SWS_CS_SMPTE240M; break;
    default: d.matrix = SWS_CS_ITU601; break;
  }
  d.fullRange = quantization == V4L2_QUANTIZATION_FULL_RANGE;
  return d;
}

}  // namespace

const FormatReading* FindReading(uint32_t fourcc) {
  for (const FormatReading& r : kReadings)
    if (r.fourcc == fourcc) return &r;
  return nullptr;
}

CameraPicture::CameraPicture() = default;

CameraPicture::~CameraPicture() {
  av_frame_free(&decoded_);
  av_frame_free(&scratch_);
  av_packet_free(&packet_);
  avcodec_free_context(&decoder_);
}

bool CameraPicture::NeedsEveryFrame(uint32_t fourcc) const {
  const FormatReading* r = FindReading(fourcc);
  return r && r->codec == AV_CODEC_ID_H264;
}

CameraPicture::Taken CameraPicture::Take(const StreamFormat& format, const HeldFrame& frame, std::string* error) {
  const FormatReading* reading = FindReading(format.fourcc);
  if (reading == nullptr) {
    *error = "frames in " + FourccText(format.fourcc) + " cannot be read";
    return Taken::kUnreadable;
  }
  if (reading->codec != kRaw) return Decode(*reading, frame, error);

  // The planes where they lie: one buffer holds them all one after the
  // other, or each plane has a buffer of its own. Lines are as long as
  // the driver says, the chroma planes' in proportion to the first's.
  Picture p;
  p.format = reading->pixels;
  p.width = format.width;
  p.height = format.height;
  int natural[4];
  if (av_image_fill_linesizes(natural, p.format, p.width) < 0 || natural[0] <= 0) {
    *error = "frames of " + std::to_string(format.width) + "x" + std::to_string(format.height) + " cannot be read";
    return Taken::kUnreadable;
  }
  const int first = int(format.bytesPerLine[0]) >= natural[0] ? int(format.bytesPerLine[0]) : natural[0];
  for (int i = 0; i < 4; ++i) p.linesize[i] = natural[i] ? int(int64_t(natural[i]) * first / natural[0]) : 0;
  const size_t usable0 = frame.bytesUsed[0];
  bool fits = true;
  if (format.planes <= 1) {
    uint8_t* data[4];
    size_t sizes[4];
    ptrdiff_t lines[4] = {p.linesize[0], p.linesize[1], p.linesize[2], p.linesize[3]};
    const int total = av_image_fill_plane_sizes(sizes, p.format, p.height, lines) >= 0
                          ? int(sizes[0] + sizes[1] + sizes[2] + sizes[3])
                          : -1;
    fits = total > 0 && size_t(total) <= usable0 &&
           av_image_fill_pointers(data, p.format, p.height, const_cast<uint8_t*>(frame.planes[0]), p.linesize) >= 0;
    for (int i = 0; fits && i < 4; ++i) p.data[i] = data[i];
  } else {
    // A plane per buffer, each with its own line length.
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(p.format);
    for (uint32_t i = 0; i < format.planes && i < 3; ++i) {
      const int height = i == 0 ? p.height : AV_CEIL_RSHIFT(p.height, d->log2_chroma_h);
      p.linesize[i] = int(format.bytesPerLine[i]) > 0 ? int(format.bytesPerLine[i]) : p.linesize[i];
      p.data[i] = frame.planes[i];
      fits = fits && p.data[i] && size_t(p.linesize[i]) * size_t(height) <= frame.bytesUsed[i];
    }
  }
  if (!fits) {
    *error = "a frame was shorter than its format needs";
    return Taken::kUnreadable;
  }
  if (reading->swapChroma) {
    std::swap(p.data[1], p.data[2]);
    std::swap(p.linesize[1], p.linesize[2]);
  }
  if (reading->ycbcr) p.colour = ColourOf(format);
  p.padded = false;  // the driver's buffer ends with the picture
  picture_ = p;
  has_ = true;
  return Taken::kPicture;
}

void CameraPicture::Feed(const StreamFormat& format, const HeldFrame& frame) {
  const FormatReading* reading = FindReading(format.fourcc);
  std::string ignored;
  if (reading && reading->codec != kRaw) Decode(*reading, frame, &ignored);
}

CameraPicture::Taken CameraPicture::Decode(const FormatReading& reading, const HeldFrame& frame, std::string* error) {
  if (decoder_ == nullptr || decoderId_ != reading.codec) {
    avcodec_free_context(&decoder_);
    const AVCodec* codec = avcodec_find_decoder(reading.codec);
    decoder_ = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (decoder_ == nullptr) {
      *error = std::string("this FFmpeg cannot decode ") + reading.name;
      return Taken::kUnreadable;
    }
    decoder_->thread_count = 1;  // the host's thread only
    decoder_->flags |= AV_CODEC_FLAG_LOW_DELAY;  // each frame as soon as it is whole
    // A Motion JPEG frame stands alone: one cut short or corrupt (a USB
    // camera short of bandwidth sends them) is refused whole rather than
    // shown half grey, and the picture before it stays.
    if (reading.codec == AV_CODEC_ID_MJPEG) decoder_->err_recognition |= AV_EF_EXPLODE;
    if (avcodec_open2(decoder_, codec, nullptr) < 0) {
      avcodec_free_context(&decoder_);
      *error = std::string("this FFmpeg cannot decode ") + reading.name;
      return Taken::kUnreadable;
    }
    decoderId_ = reading.codec;
    if (packet_ == nullptr) packet_ = av_packet_alloc();
    if (decoded_ == nullptr) decoded_ = av_frame_alloc();
    if (scratch_ == nullptr) scratch_ = av_frame_alloc();
  }
  // The decoder reads a little past a packet's end: the bytes go into a
  // packet of its own, padded as FFmpeg asks.
  const size_t size = frame.bytesUsed[0];
  if (size == 0 || size > size_t(INT32_MAX) - AV_INPUT_BUFFER_PADDING_SIZE || av_new_packet(packet_, int(size)) < 0) {
    *error = "a compressed frame was empty";
    return Taken::kDamaged;
  }
  std::memcpy(packet_->data, frame.planes[0], size);
  int err = avcodec_send_packet(decoder_, packet_);
  av_packet_unref(packet_);
  if (err < 0 && err != AVERROR(EAGAIN)) {
    *error = std::string("a frame in ") + reading.name + " could not be decoded";
    return Taken::kDamaged;
  }
  // A stream that reorders frames gives a picture some frames later; until
  // then the one before stays.
  while (avcodec_receive_frame(decoder_, scratch_) == 0) {
    av_frame_unref(decoded_);
    av_frame_move_ref(decoded_, scratch_);
    picture_ = PictureOf(*decoded_);
    has_ = true;
  }
  return Taken::kPicture;
}

bool CameraPicture::Draw(unsigned char* base, long rowBytes, int width, int height) {
  return has_ && scaler_.Draw(picture_, base, rowBytes, width, height);
}

}  // namespace kelvora::capture::camera
