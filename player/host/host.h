// The host: every service an xtra asks of its host, over one value store.
//
// One Host lives as long as any xtra object it made; the player has one,
// and each test makes its own. Services are handed out by interface id
// through the object services (callback); each counts its outstanding
// references so a test can see that an object gave back what it took.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/moa/moa.h"
#include "player/host/symbols.h"
#include "player/host/value.h"
#include "player/host/value_store.h"

namespace kelvora::host {

class Host;

// A bitmap member of a cast library. Its image is a packed DIB in a global
// memory block that the member owns.
struct CastMember {
  std::string name;
  HGLOBAL dib = nullptr;
  bool changed = false;  // given a new image since it was loaded
  std::string file;  // the file it was loaded from (its name in the cast folder); empty for a new member
};

class CastLibrary {
 public:
  CastLibrary() = default;
  CastLibrary(const CastLibrary&) = delete;
  CastLibrary& operator=(const CastLibrary&) = delete;
  ~CastLibrary();

  // Member slots 1 to kSlots exist; a slot without an image is empty.
  static constexpr MoaLong kSlots = 1000;
  int Count() const { return int(members_.size()); }  // up to the last slot used
  CastMember* Member(MoaLong number);  // from 1; nullptr for an unused slot
  CastMember* Slot(MoaLong number);  // makes the slot's member; nullptr outside 1..kSlots
  // Adds a member that takes ownership of dib; returns its number.
  int Add(std::string name, HGLOBAL dib);
  // Puts a member into the slot, taking ownership of dib; false when the
  // slot is outside 1..kSlots or holds an image already.
  bool Put(MoaLong number, std::string name, std::string file, HGLOBAL dib);
  // Gives the member a new image, taking ownership of dib.
  void Replace(CastMember& member, HGLOBAL dib);

 private:
  std::vector<CastMember> members_;
};

// What the movie does with the requests an xtra sends it.
struct Movie {
  // The movie's own handlers, when a script is running: returns false when
  // the script has no handler of that name.
  std::function<bool(const std::string& name, const std::vector<Value>& args, Value* result)> scriptHandler;
  std::function<void(const std::string& message)> onAlert;  // default: the message on stderr
  std::function<void()> onQuit;
  bool quitRequested = false;
  // An xtra asked the movie to quit (after its alert: a camera that would
  // not start) and the movie has no `on quit` of its own to decide.
  bool quitByXtra = false;
  static constexpr size_t kAlertsKept = 100;
  std::vector<std::string> alerts;  // the latest alerts shown (kAlertsKept), in order

  void* stageWindow = nullptr;  // the stage's native window handle
  CastLibrary cast;  // cast library 1
};

// A registry entry an xtra made in Register, with its dictionary.
struct DictEntry {
  MoaLong type;
  std::vector<unsigned char> bytes;
};
struct RegistryEntry {
  MoaClassID classId;
  MoaInterfaceID interfaceId;
  std::map<std::string, DictEntry> dict;

  // The C string or Boolean stored under key, if any.
  std::optional<std::string> Text(const std::string& key) const;
  std::optional<bool> Flag(const std::string& key) const;
};

class Host {
 public:
  Host();
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  ValueStore& values() { return values_; }
  SymbolTable& symbols() { return symbols_; }
  Movie& movie() { return movie_; }

  IMoaCallback* callback();
  IMoaCalloc* allocator();
  // The value service as a script sees it (for making argument values).
  IMoaMmValue* valueService();
  IMoaMmList* listService();

  // Registry: the cache handed to Register, and what it collected.
  IMoaCache* NewRegistryCache(std::vector<RegistryEntry>* into);

  // How `put` shows a value.
  std::string Format(const Value& v);
  // The decimals `put` shows of a float (`the floatPrecision`), 0 to 15.
  int floatPrecision() const { return floatPrecision_; }
  void SetFloatPrecision(int digits) { floatPrecision_ = digits; }

  // Test hooks.
  void FailServiceRequest(const MoaInterfaceID& iid, MoaError error);
  void FailAllocations(bool fail) { failAllocations_ = fail; }
  // The n-th allocation (or service request) from now fails; 0 stops it.
  void FailAllocationAt(int n) { failAllocationAt_ = n; }
  void FailServiceRequestAt(int n) { failRequestAt_ = n; }
  // The latest service requests (up to kRequestsKept), oldest first.
  const std::vector<MoaInterfaceID>& ServiceRequests() const { return serviceRequests_; }
  // Outstanding references to the service behind iid.
  int OutstandingReferences(const MoaInterfaceID& iid) const;
  size_t LiveAllocations() const { return liveAllocations_; }
  int LiveCastInterfaces() const { return liveCastInterfaces_; }

  // Used by the services.
  MoaError HandOut(const MoaInterfaceID& iid, void** out);
  void* Allocate(MoaUlong size);
  void Free(void* block);
  void Problem(const std::string& text);
  int& liveCastInterfaces() { return liveCastInterfaces_; }

 private:
  int floatPrecision_ = 4;
  struct Services;
  ValueStore values_;
  SymbolTable symbols_;
  Movie movie_;
  std::unique_ptr<Services> services_;
  std::map<std::string, MoaError> failingRequests_;
  static constexpr size_t kRequestsKept = 1024;
  std::vector<MoaInterfaceID> serviceRequests_;  // the latest ones
  bool failAllocations_ = false;
  int failAllocationAt_ = 0;
  int failRequestAt_ = 0;
  size_t liveAllocations_ = 0;
  int liveCastInterfaces_ = 0;
};

std::string FormatValue(const Value& v, const SymbolTable& symbols, int floatPrecision = 4);
// The same, as Lingo that value() reads back: a string holding a quote
// inside a list is written "a" & QUOTE & "b".
std::string FormatLiteral(const Value& v, const SymbolTable& symbols, int floatPrecision = 4);

}  // namespace kelvora::host
