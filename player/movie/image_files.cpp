/*
 * Moves images between files, the packed DIBs of cast members and the stage. Loading a cast folder
 * picks a PNG or BMP reader by extension, checks the claimed sizes before large allocations, and
 * hands each DIB to the cast. Saving goes the other way for changed members: a BMP is the DIB with
 * a file header in front, and a PNG is the member drawn onto a picture and encoded like a stage
 * snapshot. Both PNG encoders share one routine and differ in where rows come from and bytes go.
 * Output files are committed only after everything was written.
 */
#include "player/movie/image_files.h"

#include <png.h>

#include <new>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

#include "platform/gdi/dib.h"
#include "platform/gdi/replacing_file.h"

namespace kelvora::player {

namespace {

// Reads byte by byte because BMP fields can sit at unaligned offsets, and gives the same result on
// any machine: 36 00 00 00 in hex is 54. Each byte is widened before the shift, as shifting a
// large top byte by 24 would not fit a signed int.
uint32_t U32(const unsigned char* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void PutU32(unsigned char* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}


}  // namespace

namespace {

// Writes width x height pixels as PNG, a row at a time: `row` fills row y
// with its red, green and blue bytes, `out` takes the file's bytes as they
// come (false: they could not be written).
bool WritePng(int width, int height, const std::function<void(int y, unsigned char* rgb)>& row,
              const std::function<bool(const unsigned char* data, size_t length)>& out) {
  // Without handlers of its own, libpng reports an error by jumping to the setjmp point below.
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  // Made before setjmp on purpose: the jump runs no destructors, so a vector created after it
  // could leak its memory. Here it is released by the ordinary return.
  std::vector<unsigned char> line(size_t(3) * size_t(width));
  // Zero on the first pass; any later libpng error comes back here with a nonzero value, including
  // a failed write and a width or height of 0.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  // libpng keeps only the address of `out`, which stays valid because the caller's function object
  // outlives every write made here.
  png_set_write_fn(
      png, const_cast<void*>(static_cast<const void*>(&out)),
      [](png_structp p, png_bytep data, png_size_t length) {
        const auto& write = *static_cast<const std::function<bool(const unsigned char*, size_t)>*>(png_get_io_ptr(p));
        // png_error does not return, so a failed write ends the encoding at once.
        if (!write(data, length)) png_error(p, "write failed");
      },
      nullptr);
  png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    row(y, line.data());
    png_write_row(png, line.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool EncodePng(const uint32_t* pixels, int width, int height, std::vector<unsigned char>* bytes) {
  bytes->clear();
  // Pixel 0x00FF8000 becomes the bytes FF 80 00; the top byte is ignored. Rows must follow each
  // other without padding. The sink itself never reports failure, but on false `bytes` may hold
  // the start of a file.
  return WritePng(
      width, height,
      [&](int y, unsigned char* rgb) {
        const uint32_t* line = pixels + size_t(y) * size_t(width);
        for (int x = 0; x < width; ++x) {
          rgb[3 * x] = (unsigned char)(line[x] >> 16);
          rgb[3 * x + 1] = (unsigned char)(line[x] >> 8);
          rgb[3 * x + 2] = (unsigned char)line[x];
        }
      },
      [&](const unsigned char* data, size_t length) {
        bytes->insert(bytes->end(), data, data + length);
        return true;
      });
}

bool WriteStagePng(const host::Picture& stage, const std::string& path, std::string* why) {
  gdi::ReplacingFile file(path);
  if (!file.open()) {
    *why = file.error();
    return false;
  }
  // A failure from here on returns before Commit, leaving the new contents uncommitted.
  const bool written = WritePng(
      stage.width(), stage.height(),
      [&](int y, unsigned char* rgb) {
        for (int x = 0; x < stage.width(); ++x) {
          const host::Rgb c = stage.Get(x, y);
          rgb[3 * x] = c.r, rgb[3 * x + 1] = c.g, rgb[3 * x + 2] = c.b;
        }
      },
      [&](const unsigned char* data, size_t length) { return std::fwrite(data, 1, length, file.stream()) == length; });
  if (!written) {
    *why = "writing " + path + " failed";
    return false;
  }
  if (!file.Commit()) {
    *why = file.error();
    return false;
  }
  return true;
}

HGLOBAL DibFromBmpFile(const std::vector<unsigned char>& file, std::string* why) {
  // 14 bytes of file header and 40 of the smallest info header accepted make 54, so the fixed
  // fields read below are all present.
  if (file.size() < 14 + 40 || file[0] != 'B' || file[1] != 'M') {
    *why = "not a BMP file";
    return nullptr;
  }
  const uint32_t bitsOffset = U32(file.data() + 10);
  const unsigned char* info = file.data() + 14;
  const size_t infoSize = file.size() - 14;
  // Where the header says the pixel rows start may leave a gap after the
  // colour table: measure header and table, then take the rows from there.
  DibView probe;
  const uint32_t headerSize = U32(info);
  // Refuses the older 12-byte header too, whose fields lie at other offsets.
  if (headerSize < 40 || headerSize > infoSize) {
    *why = "its header size does not fit the file";
    return nullptr;
  }
  const uint16_t bitCount = uint16_t(info[14] | info[15] << 8);
  const uint32_t compression = U32(info + 16);
  uint64_t entries = U32(info + 32);
  // A count of 0 means a full table at 8 bits or fewer, so 8-bit images get 256 entries; at higher
  // depths it means no table.
  if (entries == 0 && bitCount <= 8) entries = uint64_t(1) << bitCount;
  // Bit-field masks after a 40-byte header belong with it.
  const uint64_t maskBytes = DibMaskBytes(headerSize, compression);
  // Summed in 64 bits so that a huge count cannot wrap round and pass the check. An 8-bit file
  // with a 40-byte header ends its table at 14 + 40 + 1024 = 1078.
  const uint64_t tableEnd = 14 + uint64_t(headerSize) + maskBytes + 4 * entries;
  if (entries > 65536 || tableEnd > file.size() || bitsOffset < tableEnd || bitsOffset > file.size()) {
    *why = "its colour table or pixel offset lies outside the file";
    return nullptr;
  }
  // The gap before the pixels is left out. With the table ending at 1078, pixels from 1080 and a
  // file of 1100 bytes, the block takes 1064 + 20 = 1084 bytes.
  const size_t packedSize = size_t(tableEnd - 14) + (file.size() - bitsOffset);
  HGLOBAL block = GlobalAlloc(GPTR, packedSize);
  if (!block) {
    *why = "out of memory";
    return nullptr;
  }
  auto* p = static_cast<unsigned char*>(GlobalLock(block));
  std::memcpy(p, info, size_t(tableEnd - 14));
  std::memcpy(p + (tableEnd - 14), file.data() + bitsOffset, file.size() - bitsOffset);
  // Only the layout was checked so far; ReadDib judges the packed result. On failure the block is
  // freed here, on success it belongs to the caller.
  if (!ReadDib(p, packedSize, &probe, why)) {
    GlobalFree(block);
    return nullptr;
  }
  return block;
}

HGLOBAL DibFromPngFile(const std::string& path, std::string* why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *why = "cannot be read";
    return nullptr;
  }
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
  return DibFromPngBytes(bytes, why);
}

HGLOBAL DibFromPngBytes(const std::vector<unsigned char>& file, std::string* why) {
  png_image image{};
  // The simplified libpng reader needs the version set and the rest zeroed before it starts.
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
    *why = image.message[0] ? image.message : "not a PNG file";
    return nullptr;
  }
  // The size the header claims, checked before anything that large is
  // made: within the members' limit, and no more than the file's
  // compressed rows can hold (deflate packs at most 1032 bytes into one,
  // and every pixel takes at least one bit).
  const uint64_t claimedWidth = image.width, claimedHeight = image.height;
  const std::string claimed = std::to_string(claimedWidth) + " x " + std::to_string(claimedHeight);
  if (claimedWidth == 0 || claimedHeight == 0 || claimedWidth > uint64_t(kLargestDibSide) ||
      claimedHeight > uint64_t(kLargestDibSide) || claimedWidth * claimedHeight > kLargestImagePixels) {
    // Reading was begun but will not be finished, so libpng's state has to be released by hand.
    png_image_free(&image);
    *why = "its size (" + claimed + ") is out of range";
    return nullptr;
  }
  // Each row takes one filter byte plus at least one bit per pixel. For 1000 x 1000 that is 1000 *
  // 126 = 126000 bytes, which needs a file of at least 122 bytes to pass; the 1024 is slack for
  // very small files.
  if (claimedHeight * (1 + (claimedWidth + 7) / 8) > 1032 * uint64_t(file.size()) + 1024) {
    png_image_free(&image);
    *why = "its header claims " + claimed + " pixels, more than the file holds";
    return nullptr;
  }
  // Blue, green, red is the byte order of a 32-bit DIB, and libpng converts palette, grey and
  // 16-bit images to it.
  image.format = PNG_FORMAT_BGRA;
  std::vector<unsigned char> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
    *why = image.message;
    png_image_free(&image);
    return nullptr;
  }
  unsigned char* bits = nullptr;
  const int w = int(image.width), h = int(image.height);
  HGLOBAL block = NewDib32(w, h, &bits);
  if (!block) {
    *why = "out of memory";
    return nullptr;
  }
  for (int y = 0; y < h; ++y)  // bottom-up: the first stored row is the image's last
    for (int x = 0; x < w; ++x) {
      const unsigned char* s = pixels.data() + 4 * (size_t(y) * size_t(w) + size_t(x));
      // With h = 3, row 0 of the PNG goes to stored row 2. The alpha byte is not copied, so a
      // transparent pixel keeps its plain colour.
      unsigned char* d = bits + 4 * (size_t(h - 1 - y) * size_t(w) + size_t(x));
      d[0] = s[0];
      d[1] = s[1];
      d[2] = s[2];
    }
  return block;
}

bool WriteBmp(HGLOBAL dib, const std::string& path, std::string* why) {
  DibView view;
  const size_t size = GlobalSize(dib);
  if (!dib || !ReadDib(GlobalLock(dib), size, &view, why)) return false;
  const auto* p = static_cast<const unsigned char*>(GlobalLock(dib));
  // Counts from the start of the block to the end of the last row, since a global block may be
  // larger than the DIB in it. A 2 x 2 image at 32 bits with a 40-byte header uses 56 bytes, so
  // the file is 70 bytes with its pixels at 54.
  const size_t used = size_t(view.bits - p) + view.stride * size_t(view.height);
  unsigned char header[14] = {'B', 'M'};
  PutU32(header + 2, uint32_t(14 + used));
  PutU32(header + 10, uint32_t(14 + (view.bits - p)));
  gdi::ReplacingFile file(path);
  if (!file.open()) {
    *why = file.error();
    return false;
  }
  // The order matters: header, then DIB, and Commit only when both went out in full.
  if (std::fwrite(header, 1, sizeof header, file.stream()) != sizeof header ||
      std::fwrite(p, 1, used, file.stream()) != used || !file.Commit()) {
    *why = file.error().empty() ? "cannot write " + path : file.error();
    return false;
  }
  return true;
}

namespace {

std::string LowerExtension(const std::filesystem::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
  return ext;
}

// N for a file named "member N", else 0.
MoaLong NumberedMember(const std::string& stem) {
  static const std::string kPrefix = "member ";
  // At most four digits are let through, so stol cannot overflow. "member 12" gives 12; "member
  // 012" and "member 12a" give 0 and are treated as ordinary names.
  if (stem.rfind(kPrefix, 0) != 0 || stem.size() == kPrefix.size() || stem.size() > kPrefix.size() + 4) return 0;
  const std::string digits = stem.substr(kPrefix.size());
  if (digits.find_first_not_of("0123456789") != std::string::npos || digits[0] == '0') return 0;
  const MoaLong n = std::stol(digits);
  return n <= host::CastLibrary::kSlots ? n : 0;
}

// The pixels an image file's header claims, read before the file is: a
// PNG's IHDR, a BMP's info header; 0 when neither.
uint64_t ClaimedPixels(const std::filesystem::path& f) {
  unsigned char h[26] = {};
  std::ifstream in(f, std::ios::binary);
  in.read(reinterpret_cast<char*>(h), sizeof h);
  // 26 bytes reach the end of the size fields in both formats: a PNG's height ends at byte 24, a
  // BMP's at 26.
  if (in.gcount() < 26) return 0;
  auto be32 = [&](int at) { return uint64_t(h[at]) << 24 | uint64_t(h[at + 1]) << 16 | uint64_t(h[at + 2]) << 8 | h[at + 3]; };
  if (std::memcmp(h, "\x89PNG\r\n\x1a\n", 8) == 0) return be32(16) * be32(20);
  if (h[0] == 'B' && h[1] == 'M') {
    const int64_t width = int32_t(U32(h + 18)), height = int32_t(U32(h + 22));
    // A negative BMP height means rows stored from the top. The values were widened to 64 bits
    // first, so even the smallest 32-bit number can be negated.
    return uint64_t(width < 0 ? -width : width) * uint64_t(height < 0 ? -height : height);
  }
  return 0;
}

HGLOBAL ReadImageFile(const std::filesystem::path& f, std::string* why) {
  // Running out of memory becomes a reason for this one file, so a folder's other images can still
  // load.
  try {
    if (LowerExtension(f) == ".png") return DibFromPngFile(f.string(), why);
    std::ifstream in(f, std::ios::binary);
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
    return DibFromBmpFile(bytes, why);
  } catch (const std::bad_alloc&) {
    *why = "too large to load into memory";
    return nullptr;
  }
}

}  // namespace

bool WriteImageFile(HGLOBAL dib, const std::string& path, std::string* why) {
  const std::string ext = LowerExtension(path);
  if (ext == ".bmp") return WriteBmp(dib, path, why);
  // Decided before any file is opened.
  if (ext != ".png") {
    *why = path + ": only .bmp and .png files can be written";
    return false;
  }
  DibView view;
  if (!dib || !ReadDib(GlobalLock(dib), GlobalSize(dib), &view, why)) return false;
  // The member drawn onto a surface of its size, which is then a PNG.
  host::Picture picture(view.width, view.height);
  // Drawing lets GDI deal with the DIB's depth, colour table and row order, at one to one size, so
  // the PNG writer only meets plain colours.
  HDC dc = GetWindowDC(picture.window());
  StretchDIBits(dc, 0, 0, view.width, view.height, 0, 0, view.width, view.height, view, DIB_RGB_COLORS, SRCCOPY);
  ReleaseDC(picture.window(), dc);
  return WriteStagePng(picture, path, why);
}

void LoadCastFolder(const std::string& folder, host::CastLibrary& cast, std::vector<std::string>* problems) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::vector<fs::path> files;
  // With the error code passed in, a folder that cannot be opened gives an empty listing and
  // nothing is loaded or reported.
  for (const auto& item : fs::directory_iterator(folder, ec)) {
    const std::string ext = LowerExtension(item.path());
    if (item.is_regular_file() && (ext == ".bmp" || ext == ".png")) files.push_back(item.path());
  }
  // Directory order is not fixed, and the numbers given out below depend on the order.
  std::sort(files.begin(), files.end());
  // The folder's pixels are counted from the files' headers before each is
  // read: one that would take the folder past its budget is not.
  uint64_t left = kLargestCastPixels;
  auto read = [&](const fs::path& f, std::string* why) -> HGLOBAL {
    const uint64_t claimed = ClaimedPixels(f);
    // A file whose size cannot be told counts as 0 and goes on to the reader, which gives the
    // actual reason.
    if (claimed > left) {
      *why = "its " + std::to_string(claimed) + " pixels would take the cast folder past " +
             std::to_string(kLargestCastPixels) + " pixels in all; it was not read";
      return nullptr;
    }
    HGLOBAL dib = ReadImageFile(f, why);
    // Only images that loaded use up the budget. Two files of the largest size, 2^26 pixels each,
    // fill it exactly.
    if (dib) left -= std::min(left, claimed);
    return dib;
  };
  // Numbered members first, then the rest into the numbers left free.
  std::vector<fs::path> others;
  for (const fs::path& f : files) {
    const MoaLong n = NumberedMember(f.stem().string());
    // With both "member 3.bmp" and "member 3.png", the first in name order gets number 3 and the
    // other waits for a free one.
    if (n == 0 || (cast.Member(n) && cast.Member(n)->dib)) {
      others.push_back(f);
      continue;
    }
    std::string why;
    if (HGLOBAL dib = read(f, &why))
      cast.Put(n, f.stem().string(), f.filename().string(), dib);
    else if (problems)
      problems->push_back(f.filename().string() + ": " + why);
  }
  MoaLong next = 1;
  for (const fs::path& f : others) {
    std::string why;
    HGLOBAL dib = read(f, &why);
    if (!dib) {
      if (problems) problems->push_back(f.filename().string() + ": " + why);
      continue;
    }
    while (next <= host::CastLibrary::kSlots && cast.Member(next) && cast.Member(next)->dib) ++next;
    // When every slot is taken `next` lies past the last one. An image the cast does not take
    // still belongs to this function, so it is freed.
    if (!cast.Put(next, f.stem().string(), f.filename().string(), dib)) {
      GlobalFree(dib);
      if (problems) problems->push_back(f.filename().string() + ": the cast has no free member left");
    }
  }
}

void SaveCastFolder(const std::string& folder, host::CastLibrary& cast, std::vector<std::string>* problems) {
  namespace fs = std::filesystem;
  for (int n = 1; n <= cast.Count(); ++n) {
    host::CastMember* m = cast.Member(n);
    if (!m || !m->changed || !m->dib) continue;
    std::error_code ec;
    // The error is not looked at here, because a folder that could not be made shows up as a
    // failed write below.
    fs::create_directories(folder, ec);
    const std::string name = m->file.empty() ? "member " + std::to_string(n) + ".bmp" : m->file;
    std::string why;
    if (WriteImageFile(m->dib, (fs::path(folder) / name).string(), &why)) {
      // The mark is cleared only after a successful write, so a failed member is tried again at
      // the next save. Keeping the name sends later saves to the same file.
      m->file = name;
      m->changed = false;
    } else if (problems) {
      problems->push_back(why);
    }
  }
}

}  // namespace kelvora::player
