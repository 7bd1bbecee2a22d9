// The host: its services handed out by interface id, memory counted and
// failed on request, and the registry's entries read.
#include "player/host/host.h"

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "player/host/memory_services.h"
#include "player/host/movie_services.h"
#include "player/host/registry_services.h"
#include "player/host/value_services.h"

namespace kelvora::host {

using namespace services;

namespace {

std::string IdKey(const MoaInterfaceID& iid) { return std::string(reinterpret_cast<const char*>(&iid), sizeof iid); }

}  // namespace

// ---------------------------------------------------------------- Host

struct Host::Services {
  explicit Services(Host& h)
      : callback(h, "object services"),
        calloc(h, "allocator"),
        handle(h, "handle service"),
        appInfo(h, "application information"),
        value(h, "value service"),
        utils(h, "utility service"),
        list(h, "list service"),
        listIntegers(h, "list integers service", list),
        gc(h, "stage graphics context"),
        movie(h, "movie", gc),
        player(h, "player", movie),
        drUtils(h, "Director utilities") {}

  CallbackService callback;
  AllocatorService calloc;
  HandleService handle;
  AppInfoService appInfo;
  ValueService value;
  ValueService utils;
  ListService list;
  ListIntegersService listIntegers;
  GraphicsContextService gc;
  MovieService movie;
  PlayerService player;
  DrUtilsService drUtils;

  // Every service by the interface id it is handed out for, with its
  // reference count.
  struct Row {
    MoaInterfaceID iid;
    IMoaUnknown* service;
    const ServiceReferences* references;
  };
  const std::vector<Row> rows{
      {IID_IMoaCallback, &callback, &callback},
      {IID_IMoaCalloc, &calloc, &calloc},
      {IID_IMoaHandle, &handle, &handle},
      {IID_IMoaAppInfo, &appInfo, &appInfo},
      {IID_IMoaMmValue, static_cast<IMoaMmValue*>(&value), &value},
      {IID_IMoaMmUtils, static_cast<IMoaMmUtils*>(&utils), &utils},
      {IID_IMoaMmList, &list, &list},
      {IID_IMoaMmListIntegers, &listIntegers, &listIntegers},
      {IID_IMoaMmGC, &gc, &gc},
      {IID_IMoaDrMovie, &movie, &movie},
      {IID_IMoaDrPlayer, &player, &player},
      {IID_IMoaDrUtils, &drUtils, &drUtils},
  };
  const Row* Find(const MoaInterfaceID& iid) const {
    for (const Row& row : rows)
      if (row.iid == iid) return &row;
    return nullptr;
  }
};

Host::Host() : services_(std::make_unique<Services>(*this)) {
  // A method's result list of a whole frame is tens of megabytes, made and
  // freed again every frame. Blocks that large would otherwise be mapped
  // for each list and unmapped when it goes, so every frame would fault
  // its pages in afresh; kept in the heap, the next frame's list reuses
  // them.
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
}
Host::~Host() = default;

// These four return the service without adding a reference, unlike HandOut, so the caller has none
// to release.
IMoaCallback* Host::callback() { return &services_->callback; }
IMoaCalloc* Host::allocator() { return &services_->calloc; }
IMoaMmValue* Host::valueService() { return &services_->value; }
IMoaMmList* Host::listService() { return &services_->list; }

IMoaCache* Host::NewRegistryCache(std::vector<RegistryEntry>* into) { return new RegistryCache(into); }

// A refused request leaves null in out and is logged all the same. Failures set for an id are
// checked before the countdown, so they do not use it up.
MoaError Host::HandOut(const MoaInterfaceID& iid, void** out) {
  *out = nullptr;
  // The log of requests keeps the latest ones only: a long run makes
  // objects without end.
  if (serviceRequests_.size() >= kRequestsKept) serviceRequests_.erase(serviceRequests_.begin(), serviceRequests_.begin() + kRequestsKept / 2);
  serviceRequests_.push_back(iid);
  auto failing = failingRequests_.find(IdKey(iid));
  if (failing != failingRequests_.end()) return failing->second;
  // With failRequestAt_ at 3 the first two requests pass (3 to 2 to 1) and the third fails as it
  // reaches 0; after that the countdown is off.
  if (failRequestAt_ > 0 && --failRequestAt_ == 0) return kMoaErr_BadInterface;
  const Services::Row* row = services_->Find(iid);
  if (row == nullptr) return kMoaErr_BadInterface;
  row->service->AddRef();
  *out = row->service;
  return kMoaErr_NoErr;
}

void Host::FailServiceRequest(const MoaInterfaceID& iid, MoaError error) { failingRequests_[IdKey(iid)] = error; }

int Host::OutstandingReferences(const MoaInterfaceID& iid) const {
  const Services::Row* row = services_->Find(iid);
  return row ? row->references->refs() : 0;
}

void* Host::Allocate(MoaUlong size) {
  if (failAllocations_) return nullptr;
  if (failAllocationAt_ > 0 && --failAllocationAt_ == 0) return nullptr;
  // Size 0 is raised to 1 because calloc may return null for it, and null here must mean failure.
  void* block = std::calloc(1, size ? size : 1);
  if (block != nullptr) ++liveAllocations_;
  return block;
}

void Host::Free(void* block) {
  // Null is left out of the count, since Allocate did not count it either.
  if (block == nullptr) return;
  std::free(block);
  --liveAllocations_;
}

void Host::Problem(const std::string& text) { std::fprintf(stderr, "kelvora: %s\n", text.c_str()); }

std::string Host::Format(const Value& v) { return FormatValue(v, symbols_, floatPrecision_); }

// ---------------------------------------------------------------- registry

std::optional<std::string> RegistryEntry::Text(const std::string& key) const {
  auto it = dict.find(key);
  if (it == dict.end() || it->second.type != kMoaDictType_CString) return std::nullopt;
  const auto& b = it->second.bytes;
  // Ends at the first zero byte, or takes the whole entry if it has none, so the 4 bytes Put keeps
  // for "abc" read as "abc".
  return std::string(b.begin(), std::find(b.begin(), b.end(), '\0'));
}

std::optional<bool> RegistryEntry::Flag(const std::string& key) const {
  auto it = dict.find(key);
  // An entry with no bytes counts as absent, since the next line reads the first one.
  if (it == dict.end() || it->second.type != kMoaDictType_Bool || it->second.bytes.empty()) return std::nullopt;
  return it->second.bytes[0] != 0;
}

}  // namespace kelvora::host
