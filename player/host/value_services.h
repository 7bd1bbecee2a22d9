// The host's value services: Lingo values made and read, and lists.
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

// Lingo's integer(): halves round away from zero; out-of-range floats
// saturate and NaN reads as 0.
inline MoaLong RoundToInteger(double f) {
  if (std::isnan(f)) return 0;
  const double r = std::round(f);
  if (r >= double(std::numeric_limits<MoaLong>::max())) return std::numeric_limits<MoaLong>::max();
  if (r <= double(std::numeric_limits<MoaLong>::min())) return std::numeric_limits<MoaLong>::min();
  return MoaLong(r);
}

inline void CopyText(const std::string& s, char* text, MoaLong size) {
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

}  // namespace kelvora::host::services
