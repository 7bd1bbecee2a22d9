// The movie's memory budget: how much the player holds from operator new,
// and how much a movie may make it hold.
//
// The player's own operator new (counted_new.cpp, linked into the player
// alone) counts every block it hands out, the plug-in's as well. A movie
// that passes the budget gets a script error naming it, rather than
// growing until the kernel kills the player: the interpreter looks at the
// count before each statement, and while a script runs a large block that
// would pass the budget is refused before it is made (a list doubling its
// room), so one statement cannot take the machine either.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <new>
#include <string>

namespace kelvora::host::memory {

namespace detail {
extern std::atomic<int64_t> gInUse;  // bytes held from operator new
extern std::atomic<size_t> gLimit;  // past it, the movie is told
extern std::atomic<bool> gOver;  // gInUse > gLimit, kept by Counted and Uncounted
extern thread_local int gRefusing;  // > 0 while a script runs on this thread
}  // namespace detail

// A block at least this large, made while a script runs, is refused when it
// would pass the budget. Smaller ones are seen at the next statement.
constexpr size_t kRefusable = size_t(64) << 10;

// What a refused block throws.
struct OverBudget : std::bad_alloc {
  const char* what() const noexcept override { return "the movie's memory budget"; }
};

inline size_t InUse() {
  const int64_t held = detail::gInUse.load(std::memory_order_relaxed);
  return held > 0 ? size_t(held) : 0;
}
// Whether the player holds more than the movie may: checked every
// statement, so it is one flag the counting keeps.
inline bool Over() { return detail::gOver.load(std::memory_order_relaxed); }

// The budget; by default 3/4 of the memory the machine has free when the
// player starts (what the kernel calls available, and no more than the
// control group leaves), above what the player already holds; shared by
// `shares` runs at a time where a batch starts them.
size_t Budget();
void SetBudget(size_t bytes);
size_t DefaultBudget(int shares = 1);
// After a budget error the movie may still hold what it made: the limit
// moves a little above that, so a statement that lets go of it can run,
// and Reconsider (at each handler the player calls) brings it back to the
// budget once the movie holds less.
void Forgive();
void Reconsider();
// "512 MB", "1.5 GB".
std::string Describe(size_t bytes);
// "512M", "2G", "1.5G", a number of bytes; false for anything else.
bool ParseSize(const std::string& text, size_t* bytes);

// Whether operator new refuses a block of this size now: never while an
// exception unwinds the stack (the destructors it runs may not throw).
inline bool Refuses(size_t bytes) {
  return bytes >= kRefusable && detail::gRefusing > 0 &&
         InUse() + bytes > detail::gLimit.load(std::memory_order_relaxed) && std::uncaught_exceptions() == 0;
}
inline void Counted(size_t bytes) {
  const int64_t held = detail::gInUse.fetch_add(int64_t(bytes), std::memory_order_relaxed) + int64_t(bytes);
  if (held > 0 && size_t(held) > detail::gLimit.load(std::memory_order_relaxed))
    detail::gOver.store(true, std::memory_order_relaxed);
}
inline void Uncounted(size_t bytes) {
  const int64_t held = detail::gInUse.fetch_sub(int64_t(bytes), std::memory_order_relaxed) - int64_t(bytes);
  if (detail::gOver.load(std::memory_order_relaxed) &&
      (held <= 0 || size_t(held) <= detail::gLimit.load(std::memory_order_relaxed)))
    detail::gOver.store(false, std::memory_order_relaxed);
}

// While a script runs on this thread, large blocks past the budget are
// refused; calls into an xtra and code that may not throw (destructors)
// are Unrefused.
class ScriptRunning {
 public:
  ScriptRunning() { ++detail::gRefusing; }
  ~ScriptRunning() { --detail::gRefusing; }
  ScriptRunning(const ScriptRunning&) = delete;
  ScriptRunning& operator=(const ScriptRunning&) = delete;
};
class Unrefused {
 public:
  Unrefused() : was_(detail::gRefusing) { detail::gRefusing = 0; }
  ~Unrefused() { detail::gRefusing = was_; }
  Unrefused(const Unrefused&) = delete;
  Unrefused& operator=(const Unrefused&) = delete;

 private:
  int was_;
};

}  // namespace kelvora::host::memory
