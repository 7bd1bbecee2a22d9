/*
 * Global memory blocks on the C heap: each has a header in front of the address handed out, and
 * GlobalSize and GlobalFree step back to it, so they take only null or addresses from GlobalAlloc.
 */
#include <cstdlib>
#include <cstring>

#include "platform/gdi/gdi.h"

namespace {

// Each block is preceded by its size, so GlobalSize can answer.
struct alignas(16) BlockHeader {
  size_t size;
};

BlockHeader* HeaderOf(HGLOBAL block) { return static_cast<BlockHeader*>(block) - 1; }

}  // namespace

HGLOBAL GlobalAlloc(unsigned flags, size_t bytes) {
  // Otherwise the sum below could wrap and yield too small a block.
  if (bytes > SIZE_MAX - sizeof(BlockHeader)) return nullptr;
  void* raw = (flags & GMEM_ZEROINIT) ? std::calloc(1, sizeof(BlockHeader) + bytes)
                                      : std::malloc(sizeof(BlockHeader) + bytes);
  if (raw == nullptr) return nullptr;
  auto* header = static_cast<BlockHeader*>(raw);
  header->size = bytes;
  return header + 1;
}

void* GlobalLock(HGLOBAL block) { return block; }

bool GlobalUnlock(HGLOBAL block) { return block != nullptr; }

size_t GlobalSize(HGLOBAL block) { return block ? HeaderOf(block)->size : 0; }

HGLOBAL GlobalFree(HGLOBAL block) {
  if (block != nullptr) std::free(HeaderOf(block));
  return nullptr;
}
