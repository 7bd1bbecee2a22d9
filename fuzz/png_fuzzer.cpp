// Bytes of any kind as a PNG file of a cast member: refused, or read into
// a DIB of the size its header claims, never by reading past the input or
// by making more than the input can hold.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/gdi/dib.h"
#include "player/movie/image_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<unsigned char> file(data, data + size);
  std::string why;
  if (HGLOBAL dib = kelvora::player::DibFromPngBytes(file, &why)) {
    DibView view;
    if (!ReadDib(GlobalLock(dib), GlobalSize(dib), &view, &why)) __builtin_trap();  // what it made must be valid
    GlobalFree(dib);
  }
  return 0;
}
