/*
 * Keeps the movie's memory limit and works out a default from the memory the kernel reports. Two
 * figures are held apart: gBudget is what was asked for, and detail::gLimit is what the inline
 * counting code in the header compares against. SetBudget sets both, Forgive lifts only the limit,
 * and Reconsider brings it back down to the budget. Describe and ParseSize turn sizes into text
 * and back.
 */
#include "player/host/memory_budget.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <vector>

namespace kelvora::host::memory {

namespace detail {
// Signed, because frees may take the count below zero; InUse reads that as nothing held.
std::atomic<int64_t> gInUse{0};
std::atomic<size_t> gLimit{std::numeric_limits<size_t>::max()};
std::atomic<bool> gOver{false};
thread_local int gRefusing = 0;
}  // namespace detail

namespace {

// Recomputes the flag along with the limit. Counted and Uncounted touch it only when a block is
// made or freed, so until then Over would go on answering for the old limit.
void SetLimit(size_t limit) {
  detail::gLimit.store(limit, std::memory_order_relaxed);
  detail::gOver.store(InUse() > limit, std::memory_order_relaxed);
}

size_t gBudget = std::numeric_limits<size_t>::max();

// A number from the first line of a file; false when there is none
// ("max" for a control group without a limit).
bool ReadNumber(const std::string& file, size_t* out) {
  std::ifstream in(file);
  unsigned long long v = 0;
  if (!(in >> v)) return false;
  *out = size_t(v);
  return true;
}

// What the kernel says could be handed out without swapping.
size_t AvailableOnMachine() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  unsigned long long kb = 0;
  std::string unit;
  // Fields are read in threes, name, number and unit, and the number is in units of 1024 bytes.
  while (in >> key >> kb >> unit)
    if (key == "MemAvailable:") return size_t(kb) * 1024;
  return size_t(1) << 30;  // no /proc: a gigabyte
}

// The least headroom of the player's control group and those above it,
// where they have a memory limit: version 2 groups (memory.max) or the
// version 1 memory controller (memory.limit_in_bytes).
size_t AvailableInGroup() {
  std::ifstream in("/proc/self/cgroup");
  std::string line;
  struct Hierarchy {
    std::string path, root, limit, usage;
  };
  std::vector<Hierarchy> hierarchies;
  while (std::getline(in, line)) {
    // A version 2 line such as 0::/a/b gives the path /a/b, while a version 1 line is cut after
    // ":memory:".
    if (line.rfind("0::", 0) == 0)
      hierarchies.push_back({line.substr(3), "/sys/fs/cgroup", "memory.max", "memory.current"});
    else if (const size_t at = line.find(":memory:"); at != std::string::npos)
      hierarchies.push_back({line.substr(at + 8), "/sys/fs/cgroup/memory", "memory.limit_in_bytes", "memory.usage_in_bytes"});
  }
  size_t least = std::numeric_limits<size_t>::max();
  for (Hierarchy& h : hierarchies) {
    std::string path = h.path;
    // Walks up from the group itself, as a parent's limit binds its children too: /a/b, then /a,
    // then /. A level where either file gives no number is passed over.
    for (;;) {
      const std::string folder = h.root + (path == "/" ? std::string() : path);
      size_t most = 0, current = 0;
      if (ReadNumber(folder + "/" + h.limit, &most) && ReadNumber(folder + "/" + h.usage, &current))
        least = std::min(least, most > current ? most - current : 0);
      if (path == "/" || path.empty()) break;
      const size_t slash = path.find_last_of('/');
      path = slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
    }
  }
  return least;
}

}  // namespace

size_t Budget() { return gBudget; }

void SetBudget(size_t bytes) {
  gBudget = bytes;
  SetLimit(bytes);
}

size_t DefaultBudget(int shares) {
  const size_t free = std::min(AvailableOnMachine(), AvailableInGroup());
  // Dividing before multiplying cannot overflow. With 8 GB free and two shares this adds 3 GB to
  // what is held already.
  return InUse() + free / 4 * 3 / size_t(std::max(1, shares));
}

void Forgive() {
  // A sixteenth of the budget, but at least 16 MB: with a budget of 512 MB and 520 MB held, the
  // limit becomes 552 MB.
  const size_t slack = std::max(gBudget / 16, size_t(16) << 20);
  SetLimit(std::max(gBudget, InUse() + slack));
}

void Reconsider() {
  // While more than the budget is still held the raised limit stays, or Over would turn true again
  // at once.
  if (InUse() <= gBudget) SetLimit(gBudget);
}

std::string Describe(size_t bytes) {
  const double mb = double(bytes) / double(1 << 20);
  char text[64];
  // 1536 MB gives "1.5 GB", and 2048 MB gives "2 GB" without a decimal.
  if (mb < 1024)
    std::snprintf(text, sizeof text, "%.0f MB", mb);
  else
    std::snprintf(text, sizeof text, "%.*f GB", std::fmod(mb, 1024) == 0 ? 0 : 1, mb / 1024);
  return text;
}

bool ParseSize(const std::string& text, size_t* bytes) {
  std::istringstream in(text);
  double number = 0;
  // The character check also turns away spaces, signs and exponents, so "1e3" and "512MB" both
  // fail.
  if (!(in >> number) || !(number > 0) || text.find_first_not_of("0123456789.kKmMgGtT") != std::string::npos)
    return false;
  std::string unit;
  in >> unit;
  double scale = 1;
  if (unit == "K" || unit == "k") scale = 1 << 10;
  else if (unit == "M" || unit == "m") scale = 1 << 20;
  else if (unit == "G" || unit == "g") scale = double(1 << 30);
  else if (unit == "T" || unit == "t") scale = double(1 << 30) * 1024;
  else if (!unit.empty()) return false;
  const double total = number * scale;
  // Checked while still a double, since converting a value too large for size_t is undefined.
  if (total >= double(std::numeric_limits<size_t>::max() / 2)) return false;
  *bytes = size_t(total);
  return true;
}

}  // namespace kelvora::host::memory
