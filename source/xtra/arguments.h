// How a method handler reads its Lingo arguments and builds its result.
//
// Every value fetched from a list or made for appending is owned by the
// handler and released exactly once (OwnedValue does it at scope end).
// Argument values belong to the host and are never released. Conversions
// start their targets at 0 (an empty rect or point), so a value of the
// wrong kind reads as 0 and the method goes on.
#pragma once

#include <string>

#include "platform/capture/quickdraw.h"
#include "platform/moa/moa.h"

struct TStdXtra;

namespace kelvora {

class OwnedValue {
 public:
  explicit OwnedValue(IMoaMmValue* values) : values_(values) {}
  OwnedValue(OwnedValue&& other) noexcept : values_(other.values_), value_(other.value_) {
    other.value_ = kVoidMoaMmValue;
  }
  OwnedValue(const OwnedValue&) = delete;
  OwnedValue& operator=(const OwnedValue&) = delete;
  OwnedValue& operator=(OwnedValue&&) = delete;
  ~OwnedValue() { Release(); }

  const MoaMmValue& get() const { return value_; }
  // The slot to fill; whatever it held before is released first.
  MoaMmValue* fill() {
    Release();
    value_ = kVoidMoaMmValue;
    return &value_;
  }

 private:
  // VOID holds nothing to give back, so the host is not asked.
  void Release() {
    if (value_.type != kMoaMmValueType_Void) values_->ValueRelease(&value_);
  }

  IMoaMmValue* values_;
  MoaMmValue value_ = kVoidMoaMmValue;
};

// A value read through one of the value service's conversions: a value
// of the wrong kind reads as zero (the conversion leaves it so).
template <class Out>
Out Converted(IMoaMmValue* values, const MoaMmValue& v, MoaError (IMoaMmValue::*convert)(const MoaMmValue*, Out*)) {
  Out out{};
  (values->*convert)(&v, &out);
  return out;
}
inline MoaLong ToInteger(IMoaMmValue* values, const MoaMmValue& v) {
  return Converted(values, v, &IMoaMmValue::ValueToInteger);
}
inline MoaRect ToRect(IMoaMmValue* values, const MoaMmValue& v) { return Converted(values, v, &IMoaMmValue::ValueToRect); }
inline MoaPoint ToPoint(IMoaMmValue* values, const MoaMmValue& v) {
  return Converted(values, v, &IMoaMmValue::ValueToPoint);
}
std::string ToText(IMoaMmValue* values, const MoaMmValue& v, size_t bufferSize);

// A host rect cut to a QuickDraw rect: each coordinate keeps its low 16 bits.
Rect ToQuickDrawRect(const MoaRect& r);
// A host rect as a 16-bit rect, each coordinate clamped to 16 bits rather
// than wrapped into another rect.
Rect ClampToQuickDrawRect(int32_t left, int32_t top, int32_t right, int32_t bottom);

class ListItem;

// Reads a list value by 1-based index. A value that is not a list reads
// as an empty list.
class ListView {
 public:
  ListView(IMoaMmValue* values, IMoaMmList* lists, const MoaMmValue& list)
      : values_(values), lists_(lists), list_(list) {}

  MoaLong Count() const;
  OwnedValue Item(MoaLong index) const;  // VOID past the end
  MoaLong IntegerAt(MoaLong index) const { return ToInteger(values_, Item(index).get()); }
  MoaRect RectAt(MoaLong index) const { return ToRect(values_, Item(index).get()); }
  MoaPoint PointAt(MoaLong index) const { return ToPoint(values_, Item(index).get()); }
  // An item that is itself a list, held (and released) by what is returned.
  ListItem ListAt(MoaLong index) const;

 private:
  IMoaMmValue* values_;
  IMoaMmList* lists_;
  MoaMmValue list_;
};

// A fetched list item with a view of it; the item is released when this
// goes out of scope, so the view never outlives its value.
class ListItem {
 public:
  ListItem(OwnedValue held, IMoaMmValue* values, IMoaMmList* lists)
      : held_(std::move(held)), view_(values, lists, held_.get()) {}
  const ListView& view() const { return view_; }

 private:
  OwnedValue held_;
  ListView view_;
};

inline ListItem ListView::ListAt(MoaLong index) const { return ListItem(Item(index), values_, lists_); }

// Builds a linear list into a value slot, item by item. Where the host
// takes integers many at a time, integers wait in a small buffer and go in
// together; any other item, and the builder's end, sends them first, so
// the list holds every item in the order appended by the time the builder
// is gone.
class ListBuilder {
 public:
  // Makes a new empty list in *target; integers may be null.
  ListBuilder(IMoaMmValue* values, IMoaMmList* lists, IMoaMmListIntegers* integers, MoaMmValue* target);
  ListBuilder(const ListBuilder&) = delete;
  ListBuilder& operator=(const ListBuilder&) = delete;
  ~ListBuilder() { SendIntegers(); }

  void Append(const MoaMmValue& v) {
    SendIntegers();
    lists_->AppendValueToList(target_, &v);
  }
  void AppendInteger(MoaLong i) {
    if (integers_ == nullptr) return AppendIntegerValue(i);
    pending_[pendingCount_++] = i;
    if (pendingCount_ == kPendingSize) SendIntegers();
  }
  // Room for count more items, where the host can make it.
  void Reserve(MoaLong count) {
    if (integers_ != nullptr && count > 0) integers_->ReserveListItems(target_, count);
  }
  // Lingo sees point(column, row).
  void AppendPoint(MoaLong column, MoaLong row);
  void AppendRect(const MoaRect& r);
  // Appends a new inner list that the callback fills.
  template <class Fill>
  void AppendList(Fill&& fill) {
    OwnedValue inner(values_);
    {
      ListBuilder builder(values_, lists_, integers_, inner.fill());
      fill(builder);
    }
    Append(inner.get());
  }

 private:
  static constexpr int kPendingSize = 256;
  void AppendIntegerValue(MoaLong i);
  void SendIntegers() {
    if (pendingCount_ == 0) return;
    integers_->AppendIntegersToList(target_, pending_, pendingCount_);
    pendingCount_ = 0;
  }

  IMoaMmValue* values_;
  IMoaMmList* lists_;
  IMoaMmListIntegers* integers_;
  MoaMmValue* target_;
  int pendingCount_ = 0;
  MoaLong pending_[kPendingSize];
};

// One handler's view of its call: argument slots from 1 (slot 0 is the
// object itself), a missing argument reads as VOID, and the result slot.
class LingoCall {
 public:
  // Conversions go through the utility service, as every method but
  // InitVideo does; InitVideo passes the value service.
  LingoCall(TStdXtra* x, MoaMmCallInfo* call);
  LingoCall(TStdXtra* x, MoaMmCallInfo* call, IMoaMmValue* values);

  const MoaMmValue& Arg(int slot) const;
  MoaLong Integer(int slot) const { return ToInteger(values_, Arg(slot)); }
  MoaRect RectArg(int slot) const { return ToRect(values_, Arg(slot)); }
  MoaPoint PointArg(int slot) const { return ToPoint(values_, Arg(slot)); }
  std::string Text(int slot, size_t bufferSize) const { return ToText(values_, Arg(slot), bufferSize); }
  ListView List(int slot) const { return ListView(values_, lists_, Arg(slot)); }

  ListBuilder ResultList() { return ListBuilder(values_, lists_, integers_, &call_->resultValue); }
  void ResultInteger(MoaLong i);

  IMoaMmValue* values() const { return values_; }
  IMoaMmList* lists() const { return lists_; }

 private:
  MoaMmCallInfo* call_;
  IMoaMmValue* values_;
  IMoaMmList* lists_;
  IMoaMmListIntegers* integers_;
};

// Shows the message through the movie's alert handler.
void Alert(TStdXtra* x, const char* message);
// Shows message through the movie's "alert" handler and then asks the
// movie to quit, both sent to the movie the object was created in.
void AlertAndQuit(TStdXtra* x, const char* message);

}  // namespace kelvora
