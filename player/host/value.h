// The host's values: what Lingo scripts compute with and what xtras see
// through their value handles. Lists and property lists are shared by
// reference, as in Lingo; every other kind is a plain value.
#pragma once

#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "platform/moa/moa.h"

namespace kelvora::host {

struct Void {
  bool operator==(const Void&) const = default;
};
struct Symbol {
  int32_t id;
  bool operator==(const Symbol&) const = default;
};
struct PointValue {
  int32_t x, y;
  bool operator==(const PointValue&) const = default;
};
struct RectValue {
  int32_t left, top, right, bottom;
  bool operator==(const RectValue&) const = default;
};

struct Answer;  // a Value, for what HostObject answers and takes
struct Arguments;  // the Values a method is called with
struct ValueStack;  // Values being released

// Something the host keeps behind a value: an xtra, or an object of one.
class HostObject {
 public:
  virtual ~HostObject() = default;
  virtual std::string Describe() const = 0;  // how `put` shows it
  // A property the object answers itself (name folded to lower case);
  // false when it has none of that name.
  virtual bool Property(const std::string& /*name*/, Answer* /*out*/) { return false; }
  // Sets a property the object answers itself (name folded to lower case):
  // kNone when it has none of that name, kRefused with *why when the value
  // does not fit.
  enum class Assigned { kDone, kNone, kRefused };
  virtual Assigned SetProperty(const std::string& /*name*/, const Answer& /*value*/, std::string* /*why*/) {
    return Assigned::kNone;
  }
  // A method the object answers itself (name folded to lower case), as
  // obj.name(args) or name(obj, args): kNone when it has none of that
  // name, kRefused with *why when the call is a script error.
  enum class Called { kDone, kNone, kRefused };
  virtual Called Method(const std::string& /*name*/, const Arguments& /*args*/, Answer* /*out*/,
                        std::string* /*why*/) {
    return Called::kNone;
  }
  // Whether it stands for the same thing as another (two colours of the
  // same red, green and blue); by default only itself.
  virtual bool Same(const HostObject& other) const { return this == &other; }
  // Moves the values it holds onto the stack, when its last owner lets it
  // go: objects holding objects (a chain of ancestors) are then taken
  // apart one at a time, never by recursion.
  virtual void GiveUpValues(ValueStack& /*into*/) {}
};

struct List;
struct PropList;

using Value = std::variant<Void, int32_t, Symbol, double, std::shared_ptr<const std::string>, std::shared_ptr<List>,
                           std::shared_ptr<PropList>, PointValue, RectValue, std::shared_ptr<HostObject>>;
struct Answer {
  Value value;
};
struct Arguments {
  const std::vector<Value>& items;
};
// What HostObject::Property returns once it has its answer.
inline bool Give(Answer* out, Value v) {
  out->value = std::move(v);
  return true;
}

// Every list alive, so lists a script made hold one another in a ring
// (a list appended to itself) can be taken apart when the movie ends,
// which counting their owners alone never does. The links are kept
// disguised, so a leak checker still sees a list nothing else holds as
// lost.
class LiveLists {
 protected:
  LiveLists();
  LiveLists(const LiveLists&) : LiveLists() {}
  LiveLists& operator=(const LiveLists&) { return *this; }
  ~LiveLists();

 private:
  uintptr_t previous_ = 0;  // disguised LiveLists*
  uintptr_t next_ = 0;
  virtual bool HasItems() const = 0;
  virtual void Empty() = 0;  // gives up its items, which may end this list too
  friend void BreakListRings();
};

// Lists may nest as deep as a script makes them: their destructors take
// nested lists apart with a stack of their own, never by recursion.
struct List final : LiveLists {
  std::vector<Value> items;
  bool sorted = false;  // sort() was called: add() keeps the order
  List() = default;
  explicit List(std::vector<Value> v) : items(std::move(v)) {}
  List(const List&) = default;
  List(List&&) = default;
  List& operator=(const List&) = default;
  List& operator=(List&&) = default;
  ~List();

 private:
  bool HasItems() const override { return !items.empty(); }
  void Empty() override;
};
struct PropList final : LiveLists {
  std::vector<std::pair<Value, Value>> items;  // property, value
  bool sorted = false;  // sort() was called: addProp() keeps the properties' order
  PropList() = default;
  PropList(const PropList&) = default;
  PropList(PropList&&) = default;
  PropList& operator=(const PropList&) = default;
  PropList& operator=(PropList&&) = default;
  ~PropList();

 private:
  bool HasItems() const override { return !items.empty(); }
  void Empty() override;
};

// Empties every list still alive, so those that only held one another
// go: for the end of a movie, when nothing of its lists is used again.
void BreakListRings();

struct ValueStack {
  std::vector<Value> values;
};
// Releases the values, and the lists and objects only they hold, one at
// a time: as deep as they nest, without recursion.
void ReleaseValues(std::vector<Value> values);

// Strings are made as std::string (only shared as const), so the one
// holder of a string may change it in place: see UniqueString.
inline Value MakeString(std::string s) {
  return std::shared_ptr<const std::string>(std::make_shared<std::string>(std::move(s)));
}
inline Value MakeList(std::vector<Value> items = {}) { return std::make_shared<List>(std::move(items)); }
inline Value MakePropList() { return std::make_shared<PropList>(); }

inline bool IsVoid(const Value& v) { return std::holds_alternative<Void>(v); }
// The text of a string value that nothing but v holds, to be changed in
// place (a script appending to its own variable); null when v is no
// string or the string is shared.
inline std::string* UniqueString(Value& v) {
  auto* s = std::get_if<std::shared_ptr<const std::string>>(&v);
  return s && *s && s->use_count() == 1 ? const_cast<std::string*>(s->get()) : nullptr;
}
inline const int32_t* AsInteger(const Value& v) { return std::get_if<int32_t>(&v); }
inline const double* AsFloat(const Value& v) { return std::get_if<double>(&v); }
inline const std::string* AsString(const Value& v) {
  auto* s = std::get_if<std::shared_ptr<const std::string>>(&v);
  return s ? s->get() : nullptr;
}
inline List* AsList(const Value& v) {
  auto* l = std::get_if<std::shared_ptr<List>>(&v);
  return l ? l->get() : nullptr;
}
inline PropList* AsPropList(const Value& v) {
  auto* l = std::get_if<std::shared_ptr<PropList>>(&v);
  return l ? l->get() : nullptr;
}

// The integer a number stands for, as Lingo converts: floats round to the
// nearest (NaN is 0) and clamp to the 32-bit range. False for other kinds.
bool ToInteger(const Value& v, int32_t* out);
// Lingo's integer arithmetic: results wrap around at 32 bits.
inline int32_t Wrap32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }
// Lingo's truth: a nonzero number, or any value but VOID.
inline bool IsTrue(const Value& v) {
  if (auto* i = AsInteger(v)) return *i != 0;
  if (auto* d = AsFloat(v)) return *d != 0;
  return !IsVoid(v);
}

// The type tag a value carries across the xtra boundary, by the kind the
// value holds (in the order of Value's alternatives).
inline MoaMmValueType TypeOf(const Value& v) {
  static constexpr MoaMmValueType kByKind[] = {
      kMoaMmValueType_Void,  kMoaMmValueType_Integer,  kMoaMmValueType_Symbol,   kMoaMmValueType_Float,
      kMoaMmValueType_String, kMoaMmValueType_List,    kMoaMmValueType_PropList, kMoaMmValueType_Point,
      kMoaMmValueType_Rect,  kMoaMmValueType_Object};
  static_assert(std::variant_size_v<Value> == std::size(kByKind));
  return kByKind[v.index()];
}

}  // namespace kelvora::host
