// The host's registry: the dictionaries and the cache an xtra registers
// its classes in, and the object services' callback.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "player/host/host.h"
#include "player/host/service.h"

namespace kelvora::host::services {

// Writes what an xtra puts in straight into a RegistryEntry, which RegistryEntry::Text and Flag
// read afterwards.
class RegistryDict final : public IMoaDict {
 public:
  explicit RegistryDict(RegistryEntry& entry) : entry_(entry) {}
  MoaError QueryInterface(const MoaInterfaceID*, void** out) override {
    *out = nullptr;
    return kMoaErr_BadInterface;
  }
  // Reference counts do nothing here: the cache owns the dictionary, so Release never destroys it.
  MoaUlong AddRef() override { return 1; }
  MoaUlong Release() override { return 1; }
  MoaError Put(MoaLong type, const void* data, MoaLong size, const char* key) override {
    if (data == nullptr || key == nullptr || size < 0) return kMoaErr_BadParam;
    // A C string may come with size 0, and is then measured with its ending zero: "abc" is stored
    // as 4 bytes.
    if (type == kMoaDictType_CString && size == 0) size = MoaLong(std::strlen(static_cast<const char*>(data)) + 1);
    const auto* bytes = static_cast<const unsigned char*>(data);
    // The bytes are copied, so the caller's data may go afterwards; a second Put under the same
    // key replaces the first.
    entry_.dict[key] = DictEntry{type, std::vector<unsigned char>(bytes, bytes + size)};
    return kMoaErr_NoErr;
  }
  MoaError Get(MoaLong type, void* data, MoaLong size, const char* key) override {
    // A null key is looked up as the empty one, and an entry of another type counts as not found.
    auto it = entry_.dict.find(key ? key : "");
    if (it == entry_.dict.end() || it->second.type != type) return kMoaErr_NotFound;
    // The buffer must hold the whole value, as nothing is cut short: "abc" needs 4 bytes.
    if (size < 0 || size_t(size) < it->second.bytes.size()) return kMoaErr_BadParam;
    std::memcpy(data, it->second.bytes.data(), it->second.bytes.size());
    return kMoaErr_NoErr;
  }

 private:
  RegistryEntry& entry_;
};

// Collects an xtra's entries in a vector that belongs to the caller and must outlive the cache.
class RegistryCache final : public Released<IMoaCache> {
 public:
  explicit RegistryCache(std::vector<RegistryEntry>* into) : into_(into) {}
  MoaError AddRegistryEntry(IMoaDict*, const MoaClassID* classId, const MoaInterfaceID* iid,
                            IMoaDict** regDict) override {
    *regDict = nullptr;
    // Missing ids are refused before anything is added, leaving the vector as it was and regDict
    // null.
    if (classId == nullptr || iid == nullptr) return kMoaErr_BadParam;
    into_->push_back(RegistryEntry{*classId, *iid, {}});
    dicts_.push_back(std::make_unique<RegistryDict>(into_->back()));
    *regDict = dicts_.back().get();
    return kMoaErr_NoErr;
  }

 private:
  ~RegistryCache() override = default;
  std::vector<RegistryEntry>* into_;
  std::vector<std::unique_ptr<RegistryDict>> dicts_;
};

// Adds nothing of its own; its behaviour comes from Service.
class CallbackService final : public Service<IMoaCallback> {
 public:
  using Service::Service;
};

}  // namespace kelvora::host::services
