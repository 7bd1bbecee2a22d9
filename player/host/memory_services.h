// The host's memory services: the allocator, handles, and what the
// application is.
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

// Passes both calls to the Host, where blocks are zeroed and counted and where tests make an
// allocation fail. A block from NRAlloc has to come back through NRFree to keep that count right.
class AllocatorService final : public Service<IMoaCalloc> {
 public:
  using Service::Service;
  void* NRAlloc(MoaUlong size) override { return host_.Allocate(size); }
  void NRFree(void* block) override { host_.Free(block); }
};

// Handles come straight from the platform's global memory, so neither the Host's live count nor
// its allocation failures apply to them.
class HandleService final : public Service<IMoaHandle> {
 public:
  using Service::Service;
  // GPTR asks for fixed memory filled with zeros.
  MoaHandle Alloc(MoaUlong size) override { return GlobalAlloc(GPTR, size); }
  void Free(MoaHandle h) override { GlobalFree(h); }
  void* Lock(MoaHandle h) override { return GlobalLock(h); }
  void Unlock(MoaHandle h) override { GlobalUnlock(h); }
  MoaUlong GetSize(MoaHandle h) override { return MoaUlong(GlobalSize(h)); }
};

class AppInfoService final : public Service<IMoaAppInfo> {
 public:
  using Service::Service;
  MoaError GetInfo(MoaLong item, char* text, MoaLong size) override {
    const char* answer = item == kMoaAppInfo_ProductName      ? "kelvora"
                         : item == kMoaAppInfo_ProductVersion ? KELVORA_VERSION
                                                              : nullptr;
    if (answer == nullptr || text == nullptr || size <= 0) return kMoaErr_BadParam;
    // Cuts the answer to fit and still ends it with a zero: a size of 4 gives "kel".
    std::snprintf(text, size_t(size), "%s", answer);
    return kMoaErr_NoErr;
  }
};

}  // namespace kelvora::host::services
