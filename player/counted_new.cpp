// The player's operator new and delete: blocks from malloc, counted so the
// movie's memory budget sees what the player holds (see memory_budget.h).
// Linked into the player alone; the plug-in's blocks come here too, as the
// player's definitions stand before the C++ library's.
#include <malloc.h>

#include <cstdlib>
#include <new>

#include "player/host/memory_budget.h"

namespace memory = kelvora::host::memory;

namespace {

// Serves every form of new; an alignment of 0 asks for the default. The budget is asked before
// anything is allocated, so a refusal leaves nothing to undo.
void* Take(size_t size, size_t alignment) {
  if (memory::Refuses(size)) throw memory::OverBudget();
  // malloc(0) may return null, which would look like a failure below; new must give a real pointer
  // even for size 0.
  if (size == 0) size = 1;
  void* p = nullptr;
  // malloc already aligns for max_align_t. Only larger alignments need posix_memalign, whose
  // blocks free() also takes.
  if (alignment <= alignof(std::max_align_t))
    p = std::malloc(size);
  else if (posix_memalign(&p, alignment, size) != 0)
    p = nullptr;
  if (p == nullptr) throw std::bad_alloc();
  // Counts the block's usable size, which can exceed the request, because Give can find the same
  // figure from the pointer alone.
  memory::Counted(malloc_usable_size(p));
  return p;
}

void Give(void* p) noexcept {
  if (p == nullptr) return;
  // Must come before free, after which the block can no longer be measured.
  memory::Uncounted(malloc_usable_size(p));
  std::free(p);
}

}  // namespace

void* operator new(size_t size) { return Take(size, 0); }
void* operator new[](size_t size) { return Take(size, 0); }
void* operator new(size_t size, std::align_val_t a) { return Take(size, size_t(a)); }
void* operator new[](size_t size, std::align_val_t a) { return Take(size, size_t(a)); }
// The nothrow forms turn any exception, OverBudget included, into null; one escaping a noexcept
// function would end the program.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  try {
    return Take(size, 0);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  try {
    return Take(size, 0);
  } catch (...) {
    return nullptr;
  }
}
void* operator new(size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  try {
    return Take(size, size_t(a));
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](size_t size, std::align_val_t a, const std::nothrow_t&) noexcept {
  try {
    return Take(size, size_t(a));
  } catch (...) {
    return nullptr;
  }
}

// The sizes and alignments passed to the other forms are ignored, as Give needs only the pointer.
void operator delete(void* p) noexcept { Give(p); }
void operator delete[](void* p) noexcept { Give(p); }
void operator delete(void* p, size_t) noexcept { Give(p); }
void operator delete[](void* p, size_t) noexcept { Give(p); }
void operator delete(void* p, std::align_val_t) noexcept { Give(p); }
void operator delete[](void* p, std::align_val_t) noexcept { Give(p); }
void operator delete(void* p, size_t, std::align_val_t) noexcept { Give(p); }
void operator delete[](void* p, size_t, std::align_val_t) noexcept { Give(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Give(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Give(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { Give(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { Give(p); }
