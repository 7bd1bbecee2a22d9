/*
 * Packs a value into a 32-bit payload: immediate kinds as they are, other kinds as a slot index in
 * the low 20 bits under a 12-bit generation. Make fills a slot; Release empties it, raises its
 * generation and queues its index for the next Make. Lookups and releases of non-immediate handles
 * pass through Resolve, which reports a handle that no longer matches its slot.
 */
#include "player/host/value_store.h"

#include <cstdio>

namespace kelvora::host {

static bool IsImmediate(MoaUlong type) {
  return type == kMoaMmValueType_Void || type == kMoaMmValueType_Integer || type == kMoaMmValueType_Symbol;
}

MoaMmValue ValueStore::Make(Value v) {
  const MoaMmValueType type = TypeOf(v);
  if (type == kMoaMmValueType_Void) return kVoidMoaMmValue;
  if (type == kMoaMmValueType_Integer) return {type, MoaUlong(std::get<int32_t>(v))};
  if (type == kMoaMmValueType_Symbol) return {type, MoaUlong(std::get<Symbol>(v).id)};

  uint32_t index;
  if (!free_.empty()) {
    index = free_.back();
    free_.pop_back();
  } else {
    // The largest index is 1048575 (kIndexMask), so once that many slots exist beside slot 0 and
    // none is free, the caller gets VOID.
    if (slots_.size() > kIndexMask) {
      Report("value store full: no handle left for a new value");
      return kVoidMoaMmValue;
    }
    index = uint32_t(slots_.size());
    slots_.emplace_back();
  }
  Slot& slot = slots_[index];
  slot.value = std::move(v);
  slot.live = true;
  ++live_;
  // For example, index 1 in generation 1 gives 1 << 20 | 1, or 0x00100001.
  return {type, (slot.generation & kGenerationMask) << kIndexBits | index};
}

void ValueStore::Report(const std::string& problem) {
  problems_.push_back(problem);
  std::fprintf(stderr, "kelvora: %s\n", problem.c_str());
}

ValueStore::Slot* ValueStore::Resolve(const MoaMmValue& handle, const char* what) {
  const uint32_t index = handle.payload & kIndexMask;
  const uint32_t generation = handle.payload >> kIndexBits;
  if (index != 0 && index < slots_.size()) {
    Slot& slot = slots_[index];
    // After one release the slot is in generation 2, so an old 0x00100001 still carries 1 and
    // fails here, even if the slot is live again.
    if (slot.live && (slot.generation & kGenerationMask) == generation && TypeOf(slot.value) == handle.type)
      return &slot;
  }
  char text[160];
  std::snprintf(text, sizeof text, "%s a value that is not live (type %u, handle 0x%08x)", what, handle.type,
                handle.payload);
  Report(text);
  return nullptr;
}

// The pointer is short-lived: the next immediate lookup overwrites scratch_, and a Make that grows
// slots_ moves the slots.
const Value* ValueStore::Find(const MoaMmValue& handle) {
  switch (handle.type) {
    case kMoaMmValueType_Void:
      scratch_ = Void{};
      return &scratch_;
    case kMoaMmValueType_Integer:
      scratch_ = int32_t(handle.payload);
      return &scratch_;
    case kMoaMmValueType_Symbol:
      scratch_ = Symbol{int32_t(handle.payload)};
      return &scratch_;
    default: {
      Slot* slot = Resolve(handle, "used");
      return slot ? &slot->value : nullptr;
    }
  }
}

Value ValueStore::Get(const MoaMmValue& handle) {
  // Immediate values are made straight from their handles.
  switch (handle.type) {
    case kMoaMmValueType_Void:
      return Void{};
    case kMoaMmValueType_Integer:
      return int32_t(handle.payload);
    case kMoaMmValueType_Symbol:
      return Symbol{int32_t(handle.payload)};
    default: {
      const Slot* slot = Resolve(handle, "used");
      return slot ? slot->value : Value{Void{}};
    }
  }
}

void ValueStore::Release(MoaMmValue* handle) {
  if (!IsImmediate(handle->type)) {
    if (Slot* slot = Resolve(*handle, "released")) {
      slot->value = Void{};
      slot->live = false;
      ++slot->generation;
      --live_;
      free_.push_back(handle->payload & kIndexMask);
      ++releases_;
    }
  }
  *handle = kVoidMoaMmValue;
}

MoaMmValue ValueStore::Copy(const MoaMmValue& handle) {
  if (IsImmediate(handle.type)) return handle;
  const Value* v = Find(handle);
  // Make takes its argument by value, so the copy exists before slots_ can grow and move what v
  // points to.
  return v ? Make(*v) : kVoidMoaMmValue;
}

}  // namespace kelvora::host
