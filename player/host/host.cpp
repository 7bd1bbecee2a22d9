#include "player/host/host.h"


#include <malloc.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

namespace kelvora::host {

namespace {

std::string IdKey(const MoaInterfaceID& iid) { return std::string(reinterpret_cast<const char*>(&iid), sizeof iid); }

// The references to a service the host handed out and got back.
class ServiceReferences {
 public:
  int refs() const { return refs_; }

 protected:
  ServiceReferences(Host& host, const char* name) : host_(host), name_(name) {}
  MoaUlong Add() { return MoaUlong(++refs_); }
  MoaUlong Drop() {
    if (refs_ == 0) {
      host_.Problem(std::string(name_) + " released more often than it was handed out");
      return 0;
    }
    return MoaUlong(--refs_);
  }
  Host& host_;

 private:
  const char* name_;
  int refs_ = 0;
};

// A service of the host: one object for the whole run, whose references
// are counted (a release too many is reported, not fatal).
template <class Interface>
class Service : public Interface, public ServiceReferences {
 public:
  Service(Host& host, const char* name) : ServiceReferences(host, name) {}
  virtual ~Service() = default;

  MoaError QueryInterface(const MoaInterfaceID* iid, void** out) override { return host_.HandOut(*iid, out); }
  MoaUlong AddRef() override { return Add(); }
  MoaUlong Release() override { return Drop(); }
};

// An object the host makes for one xtra (a cast reference, a registry
// cache): it lives until its last reference is released, and offers no
// other interface.
template <class Interface>
class Released : public Interface {
 public:
  MoaError QueryInterface(const MoaInterfaceID*, void** out) override {
    *out = nullptr;
    return kMoaErr_BadInterface;
  }
  MoaUlong AddRef() override { return MoaUlong(++refs_); }
  MoaUlong Release() override {
    const int left = --refs_;
    if (left == 0) delete this;
    return MoaUlong(left);
  }

 protected:
  virtual ~Released() = default;

 private:
  int refs_ = 1;
};

// ---------------------------------------------------------------- memory

class AllocatorService final : public Service<IMoaCalloc> {
 public:
  using Service::Service;
  void* NRAlloc(MoaUlong size) override { return host_.Allocate(size); }
  void NRFree(void* block) override { host_.Free(block); }
};

class HandleService final : public Service<IMoaHandle> {
 public:
  using Service::Service;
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
    std::snprintf(text, size_t(size), "%s", answer);
    return kMoaErr_NoErr;
  }
};

// ---------------------------------------------------------------- values

// Lingo's integer(): halves round away from zero; out-of-range floats
// saturate and NaN reads as 0.
MoaLong RoundToInteger(double f) {
  if (std::isnan(f)) return 0;
  const double r = std::round(f);
  if (r >= double(std::numeric_limits<MoaLong>::max())) return std::numeric_limits<MoaLong>::max();
  if (r <= double(std::numeric_limits<MoaLong>::min())) return std::numeric_limits<MoaLong>::min();
  return MoaLong(r);
}

void CopyText(const std::string& s, char* text, MoaLong size) {
  if (text == nullptr || size <= 0) return;
  const size_t n = std::min(s.size(), size_t(size) - 1);
  std::memcpy(text, s.data(), n);
  text[n] = '\0';
}

class ValueService final : public Service<IMoaMmUtils> {
 public:
  using Service::Service;

  MoaError ValueToInteger(const MoaMmValue* v, MoaLong* out) override {
    return Convert(v, out, kMoaMmErr_IntegerExpected, [](const Value& value, MoaLong* to) {
      if (auto* i = AsInteger(value)) *to = *i;
      else if (auto* f = AsFloat(value)) *to = RoundToInteger(*f);
      else return false;
      return true;
    });
  }
  MoaError ValueToFloat(const MoaMmValue* v, double* out) override {
    return Convert(v, out, kMoaMmErr_FloatExpected, [](const Value& value, double* to) {
      if (auto* f = AsFloat(value)) *to = *f;
      else if (auto* i = AsInteger(value)) *to = *i;
      else return false;
      return true;
    });
  }
  MoaError ValueToString(const MoaMmValue* v, char* text, MoaLong size) override {
    CopyText("", text, size);
    const Value value = store().Get(*v);
    if (auto* s = AsString(value)) {
      CopyText(*s, text, size);
      return kMoaErr_NoErr;
    }
    // Numbers and symbols read as Lingo's string() shows them.
    if (AsInteger(value) || AsFloat(value) || std::holds_alternative<Symbol>(value)) {
      const std::string shown = std::holds_alternative<Symbol>(value)
                                    ? host_.symbols().Name(std::get<Symbol>(value).id)
                                    : host_.Format(value);
      CopyText(shown, text, size);
      return kMoaErr_NoErr;
    }
    return kMoaMmErr_StringExpected;
  }
  MoaError ValueToSymbol(const MoaMmValue* v, MoaMmSymbol* out) override {
    return Convert(v, out, kMoaMmErr_SymbolExpected, [](const Value& value, MoaMmSymbol* to) {
      auto* s = std::get_if<Symbol>(&value);
      if (s) *to = s->id;
      return s != nullptr;
    });
  }
  MoaError ValueToPoint(const MoaMmValue* v, MoaPoint* out) override {
    return Convert(v, out, kMoaMmErr_PointExpected, [](const Value& value, MoaPoint* to) {
      auto* p = std::get_if<PointValue>(&value);
      if (p) *to = MoaPoint{p->y, p->x};
      return p != nullptr;
    });
  }
  MoaError ValueToRect(const MoaMmValue* v, MoaRect* out) override {
    return Convert(v, out, kMoaMmErr_RectExpected, [](const Value& value, MoaRect* to) {
      auto* r = std::get_if<RectValue>(&value);
      if (r) *to = MoaRect{r->top, r->left, r->bottom, r->right};
      return r != nullptr;
    });
  }
  MoaError ValueType(const MoaMmValue* v, MoaMmValueType* out) override {
    *out = TypeOf(store().Get(*v));
    return kMoaErr_NoErr;
  }

  // Integers travel in the handle itself (ValueStore::Make would give the
  // same): the call that every list of pixels makes per item stays short.
  MoaError IntegerToValue(MoaLong i, MoaMmValue* out) override {
    *out = MoaMmValue{kMoaMmValueType_Integer, MoaUlong(int32_t(i))};
    return kMoaErr_NoErr;
  }
  MoaError FloatToValue(double f, MoaMmValue* out) override { return Make(f, out); }
  MoaError StringToValue(const char* text, MoaMmValue* out) override {
    return Make(MakeString(text ? text : ""), out);
  }
  MoaError SymbolToValue(MoaMmSymbol s, MoaMmValue* out) override { return Make(Symbol{s}, out); }
  MoaError PointToValue(const MoaPoint* p, MoaMmValue* out) override { return Make(PointValue{p->x, p->y}, out); }
  MoaError RectToValue(const MoaRect* r, MoaMmValue* out) override {
    return Make(RectValue{r->left, r->top, r->right, r->bottom}, out);
  }
  MoaError StringToSymbol(const char* text, MoaMmSymbol* out) override {
    *out = host_.symbols().Intern(text ? text : "");
    return kMoaErr_NoErr;
  }
  MoaError SymbolToString(MoaMmSymbol s, char* text, MoaLong size) override {
    CopyText(host_.symbols().Name(s), text, size);
    return kMoaErr_NoErr;
  }
  MoaError ValueAddRef(const MoaMmValue* v, MoaMmValue* out) override {
    *out = store().Copy(*v);
    return kMoaErr_NoErr;
  }
  MoaError ValueRelease(MoaMmValue* v) override {
    store().Release(v);
    return kMoaErr_NoErr;
  }

 private:
  ValueStore& store() { return host_.values(); }
  // Every ValueTo... call: the target starts at zero, and read fills it
  // from a value of a kind it takes (false: refused with `refused`).
  template <class Out, class Read>
  MoaError Convert(const MoaMmValue* v, Out* out, MoaError refused, Read read) {
    *out = Out{};
    return read(store().Get(*v), out) ? kMoaErr_NoErr : refused;
  }
  MoaError Make(Value v, MoaMmValue* out) {
    *out = store().Make(std::move(v));
    return kMoaErr_NoErr;
  }
};

class ListService final : public Service<IMoaMmList> {
 public:
  using Service::Service;

  MoaError NewListValue(MoaMmValue* out) override {
    *out = store().Make(MakeList());
    return kMoaErr_NoErr;
  }
  MoaError NewPropListValue(MoaMmValue* out) override {
    *out = store().Make(MakePropList());
    return kMoaErr_NoErr;
  }
  MoaError AppendValueToList(MoaMmValue* list, const MoaMmValue* v) override {
    List* l = ListBehind(*list);
    if (l == nullptr) return kMoaMmErr_ListExpected;
    // An integer (what lists of pixels hold) is made in place.
    if (v->type == kMoaMmValueType_Integer)
      l->items.emplace_back(int32_t(v->payload));
    else
      l->items.push_back(store().Get(*v));
    return kMoaErr_NoErr;
  }
  MoaError AppendValueToPropList(MoaMmValue* list, const MoaMmValue* prop, const MoaMmValue* v) override {
    PropList* l = PropListBehind(*list);
    if (l == nullptr) return kMoaMmErr_ListExpected;
    l->items.emplace_back(store().Get(*prop), store().Get(*v));
    return kMoaErr_NoErr;
  }
  MoaLong CountElements(const MoaMmValue* list) override {
    if (List* l = ListBehind(*list)) return MoaLong(l->items.size());
    if (PropList* p = PropListBehind(*list)) return MoaLong(p->items.size());
    return 0;
  }
  MoaError GetValueByIndex(const MoaMmValue* list, MoaLong index, MoaMmValue* out) override {
    *out = kVoidMoaMmValue;
    if (List* l = ListBehind(*list)) {
      if (index < 1 || size_t(index) > l->items.size()) return kMoaMmErr_IndexOutOfRange;
      *out = store().Make(l->items[size_t(index) - 1]);
      return kMoaErr_NoErr;
    }
    if (PropList* p = PropListBehind(*list)) {
      if (index < 1 || size_t(index) > p->items.size()) return kMoaMmErr_IndexOutOfRange;
      *out = store().Make(p->items[size_t(index) - 1].second);
      return kMoaErr_NoErr;
    }
    return kMoaMmErr_ListExpected;
  }
  MoaError GetPropertyNameByIndex(const MoaMmValue* list, MoaLong index, MoaMmValue* out) override {
    *out = kVoidMoaMmValue;
    PropList* p = PropListBehind(*list);
    if (p == nullptr) return kMoaMmErr_ListExpected;
    if (index < 1 || size_t(index) > p->items.size()) return kMoaMmErr_IndexOutOfRange;
    *out = store().Make(p->items[size_t(index) - 1].first);
    return kMoaErr_NoErr;
  }

  // The list object itself (shared by every value that refers to it),
  // looked up without copying the value; the caller's handle keeps it alive.
  // The list behind a handle. The last one found is kept while no handle
  // is released, so a list filled item by item is looked up once.
  List* ListBehind(const MoaMmValue& v) {
    if (v.type != kMoaMmValueType_List) return nullptr;
    if (lastList_ && v.payload == lastHandle_ && store().Releases() == lastReleases_) return lastList_;
    const Value* behind = store().Find(v);
    List* list = behind ? AsList(*behind) : nullptr;
    lastList_ = list;
    lastHandle_ = v.payload;
    lastReleases_ = store().Releases();
    return list;
  }
  PropList* PropListBehind(const MoaMmValue& v) {
    if (v.type != kMoaMmValueType_PropList) return nullptr;
    const Value* behind = store().Find(v);
    return behind ? AsPropList(*behind) : nullptr;
  }

 private:
  ValueStore& store() { return host_.values(); }
  List* lastList_ = nullptr;
  MoaUlong lastHandle_ = 0;
  uint64_t lastReleases_ = 0;
};

// Integers many at a time into a list of the list service, for the lists
// of pixels xtras answer.
class ListIntegersService final : public Service<IMoaMmListIntegers> {
 public:
  ListIntegersService(Host& host, const char* name, ListService& lists) : Service(host, name), lists_(lists) {}

  MoaError ReserveListItems(MoaMmValue* list, MoaLong count) override {
    List* l = lists_.ListBehind(*list);
    if (l == nullptr) return kMoaMmErr_ListExpected;
    if (count <= 0) return kMoaErr_NoErr;
    // Room is a hint: a count past any frame's pixels is refused rather
    // than taken as a reason to grab the memory, and the list then grows
    // as its items come.
    if (size_t(count) > kMostReserved) return kMoaErr_BadParam;
    try {
      l->items.reserve(l->items.size() + size_t(count));
    } catch (const std::bad_alloc&) {
      return kMoaErr_OutOfMem;
    }
    return kMoaErr_NoErr;
  }
  MoaError AppendIntegersToList(MoaMmValue* list, const MoaLong* items, MoaLong count) override {
    List* l = lists_.ListBehind(*list);
    if (l == nullptr) return kMoaMmErr_ListExpected;
    if (count <= 0) return kMoaErr_NoErr;
    if (items == nullptr) return kMoaErr_BadParam;
    for (MoaLong i = 0; i < count; ++i) l->items.emplace_back(int32_t(items[i]));
    return kMoaErr_NoErr;
  }

 private:
  static constexpr size_t kMostReserved = size_t(1) << 26;
  ListService& lists_;
};

// ---------------------------------------------------------------- movie

class GraphicsContextService final : public Service<IMoaMmGC> {
 public:
  using Service::Service;
  MoaError GetNativeGCInfo(MoaMmNativeGCInfo* out) override {
    out->type = 1;
    out->windowHandle = host_.movie().stageWindow;
    return kMoaErr_NoErr;
  }
};

// A member or cast reference handed to an xtra; it lives until released.
class CastMemberReference final : public Released<IMoaDrCastMem> {
 public:
  CastMemberReference(Host& host, MoaLong number) : host_(host), number_(number) { ++host_.liveCastInterfaces(); }

  MoaError GetMedia(MoaDrMediaInfo* info) override {
    CastMember* member = host_.movie().cast.Member(number_);
    if (member == nullptr || !IsImageRequest(*info)) return kMoaDrErr_MediaNotAvailable;
    if (member->dib == nullptr) return kMoaDrErr_MediaNotAvailable;
    const size_t size = GlobalSize(member->dib);
    HGLOBAL copy = GlobalAlloc(GMEM_FIXED, size);
    if (copy == nullptr) return kMoaErr_OutOfMem;
    std::memcpy(GlobalLock(copy), GlobalLock(member->dib), size);
    info->mediaData = copy;
    return kMoaErr_NoErr;
  }
  MoaError AttachMedia(MoaDrMediaInfo* info) override {
    CastMember* member = host_.movie().cast.Slot(number_);
    if (member == nullptr || !IsImageRequest(*info) || info->mediaData == nullptr) return kMoaDrErr_MediaNotAvailable;
    host_.movie().cast.Replace(*member, info->mediaData);
    return kMoaErr_NoErr;
  }

 private:
  ~CastMemberReference() override { --host_.liveCastInterfaces(); }
  bool IsImageRequest(const MoaDrMediaInfo& info) const {
    return host_.symbols().Same(info.labelSymbol, "Image") && host_.symbols().Same(info.formatSymbol, "winDIB");
  }
  Host& host_;
  MoaLong number_;
};

class CastReference final : public Released<IMoaDrCast> {
 public:
  explicit CastReference(Host& host) : host_(host) { ++host_.liveCastInterfaces(); }
  MoaError GetCastMem(MoaLong number, IMoaDrCastMem** out) override {
    *out = nullptr;
    if (number < 1 || number > CastLibrary::kSlots) return kMoaErr_NotFound;
    *out = new CastMemberReference(host_, number);
    return kMoaErr_NoErr;
  }

 private:
  ~CastReference() override { --host_.liveCastInterfaces(); }
  Host& host_;
};

class MovieService final : public Service<IMoaDrMovie> {
 public:
  MovieService(Host& host, const char* name, GraphicsContextService& gc) : Service(host, name), gc_(gc) {}

  MoaError GetStageWindowGC(IMoaMmGC** out) override {
    gc_.AddRef();
    *out = &gc_;
    return kMoaErr_NoErr;
  }
  MoaError CallHandler(MoaMmSymbol name, MoaLong nargs, MoaMmValue* args, MoaMmValue* result) override {
    Movie& movie = host_.movie();
    const std::string& handler = host_.symbols().Name(name);
    std::vector<Value> values;
    for (MoaLong i = 0; args != nullptr && i < nargs; ++i) values.push_back(host_.values().Get(args[i]));
    Value answer;
    if (movie.scriptHandler && movie.scriptHandler(handler, values, &answer)) {
      if (result) *result = host_.values().Make(std::move(answer));
      return kMoaErr_NoErr;
    }
    if (host_.symbols().Same(name, "alert")) {
      std::string message;
      if (!values.empty()) message = AsString(values[0]) ? *AsString(values[0]) : host_.Format(values[0]);
      if (movie.alerts.size() >= Movie::kAlertsKept) movie.alerts.erase(movie.alerts.begin());
      movie.alerts.push_back(message);
      if (movie.onAlert)
        movie.onAlert(message);
      else
        std::fprintf(stderr, "alert: %s\n", message.c_str());
      return kMoaErr_NoErr;
    }
    if (host_.symbols().Same(name, "quit")) {
      movie.quitRequested = true;
      movie.quitByXtra = true;
      if (movie.onQuit) movie.onQuit();
      return kMoaErr_NoErr;
    }
    return kMoaErr_NotFound;
  }
  MoaError GetNthCast(MoaLong n, IMoaDrCast** out) override {
    *out = nullptr;
    if (n != 1) return kMoaErr_NotFound;  // the player has one cast library
    *out = new CastReference(host_);
    return kMoaErr_NoErr;
  }

 private:
  GraphicsContextService& gc_;
};

class PlayerService final : public Service<IMoaDrPlayer> {
 public:
  PlayerService(Host& host, const char* name, MovieService& movie) : Service(host, name), movie_(movie) {}
  MoaError GetActiveMovie(IMoaDrMovie** out) override {
    movie_.AddRef();
    *out = &movie_;
    return kMoaErr_NoErr;
  }

 private:
  MovieService& movie_;
};

class DrUtilsService final : public Service<IMoaDrUtils> {
 public:
  using Service::Service;
  MoaError NewMediaInfo(MoaMmSymbol label, MoaMmSymbol format, void* mediaData, MoaLong options, void* aux,
                        MoaDrMediaInfo* out) override {
    *out = MoaDrMediaInfo{label, format, mediaData, options, aux, nullptr, 0};
    return kMoaErr_NoErr;
  }
};

// ---------------------------------------------------------------- registry

class RegistryDict final : public IMoaDict {
 public:
  explicit RegistryDict(RegistryEntry& entry) : entry_(entry) {}
  MoaError QueryInterface(const MoaInterfaceID*, void** out) override {
    *out = nullptr;
    return kMoaErr_BadInterface;
  }
  MoaUlong AddRef() override { return 1; }
  MoaUlong Release() override { return 1; }
  MoaError Put(MoaLong type, const void* data, MoaLong size, const char* key) override {
    if (data == nullptr || key == nullptr || size < 0) return kMoaErr_BadParam;
    if (type == kMoaDictType_CString && size == 0) size = MoaLong(std::strlen(static_cast<const char*>(data)) + 1);
    const auto* bytes = static_cast<const unsigned char*>(data);
    entry_.dict[key] = DictEntry{type, std::vector<unsigned char>(bytes, bytes + size)};
    return kMoaErr_NoErr;
  }
  MoaError Get(MoaLong type, void* data, MoaLong size, const char* key) override {
    auto it = entry_.dict.find(key ? key : "");
    if (it == entry_.dict.end() || it->second.type != type) return kMoaErr_NotFound;
    if (size < 0 || size_t(size) < it->second.bytes.size()) return kMoaErr_BadParam;
    std::memcpy(data, it->second.bytes.data(), it->second.bytes.size());
    return kMoaErr_NoErr;
  }

 private:
  RegistryEntry& entry_;
};

class RegistryCache final : public Released<IMoaCache> {
 public:
  explicit RegistryCache(std::vector<RegistryEntry>* into) : into_(into) {}
  MoaError AddRegistryEntry(IMoaDict*, const MoaClassID* classId, const MoaInterfaceID* iid,
                            IMoaDict** regDict) override {
    *regDict = nullptr;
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

class CallbackService final : public Service<IMoaCallback> {
 public:
  using Service::Service;
};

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

IMoaCallback* Host::callback() { return &services_->callback; }
IMoaCalloc* Host::allocator() { return &services_->calloc; }
IMoaMmValue* Host::valueService() { return &services_->value; }
IMoaMmList* Host::listService() { return &services_->list; }

IMoaCache* Host::NewRegistryCache(std::vector<RegistryEntry>* into) { return new RegistryCache(into); }

MoaError Host::HandOut(const MoaInterfaceID& iid, void** out) {
  *out = nullptr;
  // The log of requests keeps the latest ones only: a long run makes
  // objects without end.
  if (serviceRequests_.size() >= kRequestsKept) serviceRequests_.erase(serviceRequests_.begin(), serviceRequests_.begin() + kRequestsKept / 2);
  serviceRequests_.push_back(iid);
  auto failing = failingRequests_.find(IdKey(iid));
  if (failing != failingRequests_.end()) return failing->second;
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
  void* block = std::calloc(1, size ? size : 1);
  if (block != nullptr) ++liveAllocations_;
  return block;
}

void Host::Free(void* block) {
  if (block == nullptr) return;
  std::free(block);
  --liveAllocations_;
}

void Host::Problem(const std::string& text) { std::fprintf(stderr, "kelvora: %s\n", text.c_str()); }

std::string Host::Format(const Value& v) { return FormatValue(v, symbols_, floatPrecision_); }

// ---------------------------------------------------------------- cast

CastLibrary::~CastLibrary() {
  for (CastMember& m : members_) GlobalFree(m.dib);
}

CastMember* CastLibrary::Member(MoaLong number) {
  if (number < 1 || size_t(number) > members_.size()) return nullptr;
  return &members_[size_t(number) - 1];
}

CastMember* CastLibrary::Slot(MoaLong number) {
  if (number < 1 || number > kSlots) return nullptr;
  while (members_.size() < size_t(number))
    members_.push_back(CastMember{"member " + std::to_string(members_.size() + 1), nullptr, false, {}});
  return &members_[size_t(number) - 1];
}

int CastLibrary::Add(std::string name, HGLOBAL dib) {
  members_.push_back(CastMember{std::move(name), dib, false, {}});
  return int(members_.size());
}

bool CastLibrary::Put(MoaLong number, std::string name, std::string file, HGLOBAL dib) {
  CastMember* m = Slot(number);
  if (m == nullptr || m->dib != nullptr) return false;
  *m = CastMember{std::move(name), dib, false, std::move(file)};
  return true;
}

void CastLibrary::Replace(CastMember& member, HGLOBAL dib) {
  if (member.dib != dib) GlobalFree(member.dib);
  member.dib = dib;
  member.changed = true;
}

// ---------------------------------------------------------------- registry

std::optional<std::string> RegistryEntry::Text(const std::string& key) const {
  auto it = dict.find(key);
  if (it == dict.end() || it->second.type != kMoaDictType_CString) return std::nullopt;
  const auto& b = it->second.bytes;
  return std::string(b.begin(), std::find(b.begin(), b.end(), '\0'));
}

std::optional<bool> RegistryEntry::Flag(const std::string& key) const {
  auto it = dict.find(key);
  if (it == dict.end() || it->second.type != kMoaDictType_Bool || it->second.bytes.empty()) return std::nullopt;
  return it->second.bytes[0] != 0;
}

}  // namespace kelvora::host
