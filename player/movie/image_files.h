// Image files of the player: PNG snapshots of the stage, and the BMP and
// PNG files of a cast folder, which become packed 32-bit DIBs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "player/host/host.h"
#include "player/host/picture.h"

namespace kelvora::player {

bool WriteStagePng(const host::Picture& stage, const std::string& path, std::string* why);
// A PNG file's bytes of width x height 0x00RRGGBB pixels, row by row.
bool EncodePng(const uint32_t* pixels, int width, int height, std::vector<unsigned char>* bytes);

// A packed DIB (in a new global block) from the bytes of a BMP file, or
// null with the reason; every size in the file is checked first.
HGLOBAL DibFromBmpFile(const std::vector<unsigned char>& file, std::string* why);
// The same from a PNG file, or from its bytes; a size the header claims is
// checked against kLargestImagePixels and the file's length first.
HGLOBAL DibFromPngFile(const std::string& path, std::string* why);
HGLOBAL DibFromPngBytes(const std::vector<unsigned char>& file, std::string* why);
// The most pixels a cast member read from a file may have (256 MB as
// 32-bit pixels).
inline constexpr uint64_t kLargestImagePixels = uint64_t(1) << 26;
// The most pixels all the members of a cast folder may have together
// (512 MB as 32-bit pixels): a folder of many large files does not take
// the machine's memory before the first frame.
inline constexpr uint64_t kLargestCastPixels = uint64_t(1) << 27;
// The BMP file of a packed DIB.
bool WriteBmp(HGLOBAL dib, const std::string& path, std::string* why);
// The image file the path's name asks for: .bmp or .png (in any case);
// other names are refused with the reason and nothing is written.
bool WriteImageFile(HGLOBAL dib, const std::string& path, std::string* why);

// The members of a cast folder from its .bmp and .png files: a file named
// "member N" (as new members are saved) is member N; the others fill the
// free numbers from 1 in name order. Files that are no valid image are
// reported in *problems.
void LoadCastFolder(const std::string& folder, host::CastLibrary& cast, std::vector<std::string>* problems);

// Writes back the members the movie changed: each into the file it came
// from, in that file's format, and a new member N into "member N.bmp", so
// every member keeps its number when the folder is loaded again.
void SaveCastFolder(const std::string& folder, host::CastLibrary& cast, std::vector<std::string>* problems);

}  // namespace kelvora::player
