// The value store: turns host values into the 32-bit handles an xtra holds,
// and keeps count of them.
//
// Integers, symbols and VOID travel in the payload itself and need no
// release. Every other value gets a handle of its own: one handle is one
// owner, so a value made or fetched by an xtra is live until that owner
// releases it, exactly once. The store counts live handles, so a test sees
// a leak, and it reports (never crashes on) a handle that is released
// twice or was never made.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "player/host/value.h"

namespace kelvora::host {

class ValueStore {
 public:
  // A new handle for v that the receiver owns.
  MoaMmValue Make(Value v);
  // The value behind a handle; nullptr (and a report) for a handle that is
  // not live. Immediate kinds resolve through the scratch slot.
  const Value* Find(const MoaMmValue& handle);
  // A copy of the value behind a handle; VOID for a dead handle.
  Value Get(const MoaMmValue& handle);
  void Release(MoaMmValue* handle);  // sets *handle to VOID
  MoaMmValue Copy(const MoaMmValue& handle);  // a second, separately owned handle

  size_t LiveValues() const { return live_; }
  // How many handles have been released so far: while it stays the same,
  // every handle that was live still holds the same value.
  uint64_t Releases() const { return releases_; }
  // Releases of handles that were not live, and lookups of such handles.
  const std::vector<std::string>& Problems() const { return problems_; }
  void ClearProblems() { problems_.clear(); }

 private:
  struct Slot {
    Value value;
    uint32_t generation = 1;
    bool live = false;
  };
  static constexpr uint32_t kIndexBits = 20;
  static constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
  static constexpr uint32_t kGenerationMask = (1u << (32 - kIndexBits)) - 1;

  Slot* Resolve(const MoaMmValue& handle, const char* what);
  void Report(const std::string& problem);

  std::vector<Slot> slots_{Slot{}};  // slot 0 is never handed out
  std::vector<uint32_t> free_;
  size_t live_ = 0;
  uint64_t releases_ = 0;
  Value scratch_;
  std::vector<std::string> problems_;
};

}  // namespace kelvora::host
