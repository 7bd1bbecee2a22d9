// Bytes of any kind as a packed DIB (the image of a cast member) and as a
// BMP file: refused or drawn, never read past their end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/gdi/dib.h"
#include "player/host/picture.h"
#include "player/movie/image_files.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // An exact-size copy, so reading one byte too far is caught.
  std::vector<unsigned char> block(data, data + size);
  DibView dib;
  if (ReadDib(block.data(), block.size(), &dib, nullptr)) {
    kelvora::host::Picture stage(23, 17);
    HDC dc = GetWindowDC(stage.window());
    StretchDIBits(dc, 0, 0, 23, 17, 0, 0, dib.width, dib.height, dib, DIB_RGB_COLORS, SRCCOPY);
    StretchDIBits(dc, 5, 3, -7, 9, 0, 0, dib.width, dib.height, dib, DIB_RGB_COLORS, SRCCOPY);
    ReleaseDC(stage.window(), dc);
  }
  std::string why;
  if (HGLOBAL bmp = kelvora::player::DibFromBmpFile(block, &why)) GlobalFree(bmp);
  return 0;
}
