// Lingo's list built-ins: linear and property lists read, changed,
// searched, sorted and copied, in a table of their own.
#include <algorithm>

#include "player/host/symbols.h"
#include "player/lingo/builtin_arguments.h"
#include "player/lingo/builtins.h"

namespace kelvora::lingo {

namespace {

using host::AsList;
using host::AsPropList;
using host::AsString;

// The reference is to the list itself, not a copy, so changes reach everyone who holds it. Fail
// does not return, which is what makes the dereference valid.
host::List& ListArg(Interpreter& in, const Value& v, const char* name, const Where& at) {
  host::List* l = AsList(v);
  if (!l) in.Fail(at, std::string(name) + " needs a list, not " + in.host().Format(v));
  return *l;
}

// Turns a script's index, counted from 1, into an offset. For a list of 3, 1 gives 0 and 3 gives
// 2, while 0 and 4 fail; an empty list refuses every index. Testing i < 1 first keeps a negative
// number from becoming a huge size_t.
size_t IndexArg(Interpreter& in, const Value& v, size_t count, const Where& at) {
  const int32_t i = in.IntegerArg(v, at);
  if (i < 1 || size_t(i) > count)
    in.Fail(at, "index " + std::to_string(i) + " is outside the list of " + std::to_string(count));
  return size_t(i) - 1;
}

Value Count(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 1, "count", at);
  if (host::List* l = AsList(a[0])) return int32_t(l->items.size());
  if (host::PropList* p = AsPropList(a[0])) return int32_t(p->items.size());
  if (std::holds_alternative<host::PointValue>(a[0])) return int32_t(2);
  if (std::holds_alternative<host::RectValue>(a[0])) return int32_t(4);
  in.Fail(at, "count needs a list, not " + in.host().Format(a[0]));
}

Value GetAt(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 2, "getAt", at);
  // A property list is read by position here and answers the value; getPropAt answers the
  // property.
  if (host::PropList* p = AsPropList(a[0])) return p->items[IndexArg(in, a[1], p->items.size(), at)].second;
  host::List& l = ListArg(in, a[0], "getAt", at);
  return l.items[IndexArg(in, a[1], l.items.size(), at)];
}

Value SetAt(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 3, "setAt", at);
  host::List& l = ListArg(in, a[0], "setAt", at);
  const int32_t i = in.IntegerArg(a[1], at);
  // IndexArg isn't used because an index past the end is allowed. The limit bounds how far one
  // call can grow the list.
  if (i < 1 || i > 10000000) in.Fail(at, "index " + std::to_string(i) + " is outside what setAt takes");
  // Setting item 5 of a list of 2 resizes it to 5 with zeros in places 3 and 4, and the next line
  // fills the last place.
  if (size_t(i) > l.items.size()) l.items.resize(size_t(i), int32_t(0));
  l.items[size_t(i) - 1] = a[2];
  // The new value may break the order, and add's binary search relies on this flag. Until the next
  // sort, add puts values at the end.
  l.sorted = false;
  return Value{};
}

Value Append(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 2, "append", at);
  host::List& l = ListArg(in, a[0], "append", at);
  l.items.push_back(a[1]);
  // append ignores the order even in a sorted list, so the flag has to go; add is the one that
  // keeps it.
  l.sorted = false;
  return Value{};
}

Value DeleteAt(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 2, "deleteAt", at);
  if (host::PropList* p = AsPropList(a[0])) {
    // A bad index fails inside IndexArg, before anything is erased. Taking an item out can't
    // disturb the order, so sorted stays as it is.
    p->items.erase(p->items.begin() + long(IndexArg(in, a[1], p->items.size(), at)));
    return Value{};
  }
  host::List& l = ListArg(in, a[0], "deleteAt", at);
  l.items.erase(l.items.begin() + long(IndexArg(in, a[1], l.items.size(), at)));
  return Value{};
}

Value GetLast(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 1, "getLast", at);
  // An empty list gives VOID and no error, unlike getAt.
  if (host::PropList* p = AsPropList(a[0])) return p->items.empty() ? Value{} : p->items.back().second;
  host::List& l = ListArg(in, a[0], "getLast", at);
  return l.items.empty() ? Value{} : l.items.back();
}

// getPos: the place of a value in a list or a property list, 0 when it
// is not there; strings are found only with their case, as Director does.
Value GetPos(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 2, "getPos", at);
  if (host::PropList* p = AsPropList(a[0])) {
    for (size_t i = 0; i < p->items.size(); ++i)
      if (in.Same(p->items[i].second, a[1])) return int32_t(i + 1);
    return int32_t(0);
  }
  host::List& l = ListArg(in, a[0], "getPos", at);
  for (size_t i = 0; i < l.items.size(); ++i)
    if (in.Same(l.items[i], a[1])) return int32_t(i + 1);
  return int32_t(0);
}

// Declared ahead because addProp uses it before its definition.
bool Before(Interpreter& in, const Value& a, const Value& b);

host::PropList& PropListArg(Interpreter& in, const Value& v, const char* name, const Where& at) {
  host::PropList* p = AsPropList(v);
  if (!p) in.Fail(at, std::string(name) + " needs a property list, not " + in.host().Format(v));
  return *p;
}

Value AddProp(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 3, "addProp", at);
  host::PropList& p = PropListArg(in, a[0], "addProp", at);
  // No check is made for an entry with the same property, so a property can occur twice. The
  // lookups by property then find the first.
  if (!p.sorted) {
    p.items.emplace_back(a[1], a[2]);
    return Value{};
  }
  // upper_bound gives the place after all equal properties: adding 3 to 1, 3, 3, 5 puts it just
  // before the 5. The search is valid only while the entries are in the order of Before, which is
  // what sorted stands for.
  const auto place = std::upper_bound(p.items.begin(), p.items.end(), a[1],
                                      [&](const Value& k, const auto& item) { return Before(in, k, item.first); });
  p.items.emplace(place, a[1], a[2]);
  return Value{};
}

// A missing property gives VOID here, where getProp fails the call.
Value GetAProp(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 2, "getaProp", at);
  for (auto& [k, v] : PropListArg(in, a[0], "getaProp", at).items)
    if (in.Equal(k, a[1])) return v;
  return Value{};
}

Value GetProp(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 2, "getProp", at);
  for (auto& [k, v] : PropListArg(in, a[0], "getProp", at).items)
    if (in.Equal(k, a[1])) return v;
  in.Fail(at, "the property list has no property " + in.host().Format(a[1]));
}

Value SetProp(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 3, "setProp", at);
  // Only the value of the first matching entry changes. The property stays, so a sorted list
  // remains sorted, and a missing property is an error, not a new entry.
  for (auto& [k, v] : PropListArg(in, a[0], "setProp", at).items)
    if (in.Equal(k, a[1])) {
      v = a[2];
      return Value{};
    }
  in.Fail(at, "the property list has no property " + in.host().Format(a[1]));
}

Value MakeListOf(Interpreter&, Args& a, const Where&) { return host::MakeList(a); }

// The order sort() and add() keep: numbers by value, then strings without
// regard to case, then symbols by name, then everything else as `put`
// shows it.
bool Before(Interpreter& in, const Value& a, const Value& b) {
  // Kinds are compared before contents, so the number 10 comes before the string "2": rank 0
  // against rank 1.
  auto rank = [](const Value& v) {
    if (host::AsInteger(v) || host::AsFloat(v)) return 0;
    if (AsString(v)) return 1;
    if (std::get_if<host::Symbol>(&v)) return 2;
    return 3;
  };
  const int ra = rank(a), rb = rank(b);
  if (ra != rb) return ra < rb;
  // Integers are widened to double so that 2 and 2.5 compare by value. The float is dereferenced
  // unchecked, so this may be called only for values of rank 0.
  auto number = [](const Value& v) { return host::AsInteger(v) ? double(*host::AsInteger(v)) : *host::AsFloat(v); };
  if (ra == 0) return number(a) < number(b);
  // "Apple" and "apple" fold to the same text, so neither is before the other and the sorts treat
  // them as equal.
  return host::FoldCase(in.Text(a)) < host::FoldCase(in.Text(b));
}

Value Sort(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 1, "sort", at);
  if (host::PropList* p = AsPropList(a[0])) {
    // Property lists are ordered by property, not by value. The stable sort keeps entries with
    // equal properties in their old order, so a lookup still finds the same one first.
    std::stable_sort(p->items.begin(), p->items.end(),
                     [&](const auto& x, const auto& y) { return Before(in, x.first, y.first); });
    p->sorted = true;
    return Value{};
  }
  host::List& l = ListArg(in, a[0], "sort", at);
  std::stable_sort(l.items.begin(), l.items.end(), [&](const Value& x, const Value& y) { return Before(in, x, y); });
  // From now on add inserts in order, until setAt, append or addAt clears the flag.
  l.sorted = true;
  return Value{};
}

// add(list, v): at the end, or, in a sorted list, after the values not
// after it.
Value Add(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 2, "add", at);
  host::List& l = ListArg(in, a[0], "add", at);
  if (!l.sorted) {
    l.items.push_back(a[1]);
    return Value{};
  }
  // Adding 3 to 1, 3, 5 finds offset 2, between the old 3 and the 5. The list is still in order
  // afterwards, so the flag stays set.
  const auto place = std::upper_bound(l.items.begin(), l.items.end(), a[1],
                                      [&](const Value& v, const Value& item) { return Before(in, v, item); });
  l.items.insert(place, a[1]);
  return Value{};
}

Value AddAt(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 3, "addAt", at);
  host::List& l = ListArg(in, a[0], "addAt", at);
  const int32_t i = in.IntegerArg(a[1], at);
  if (i < 1 || i > 10000000) in.Fail(at, "index " + std::to_string(i) + " is outside what addAt takes");
  // Filled only up to the place before i, since the insertion adds the last item itself: addAt 5
  // on a list of 2 resizes to 4 and then inserts at offset 4. With i = 3 nothing is filled and the
  // value simply goes at the end.
  if (size_t(i) > l.items.size() + 1) l.items.resize(size_t(i) - 1, int32_t(0));
  l.items.insert(l.items.begin() + (i - 1), a[2]);
  l.sorted = false;
  return Value{};
}

// getOne: the place of a value in a list, or the property it has in a
// property list; 0 when it is not there. Strings, as for getPos and
// deleteOne, are found only with their case.
Value GetOne(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 2, "getOne", at);
  if (host::PropList* p = AsPropList(a[0])) {
    for (auto& [k, v] : p->items)
      if (in.Same(v, a[1])) return k;
    return int32_t(0);
  }
  host::List& l = ListArg(in, a[0], "getOne", at);
  for (size_t i = 0; i < l.items.size(); ++i)
    if (in.Same(l.items[i], a[1])) return int32_t(i + 1);
  return int32_t(0);
}

Value DeleteOne(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 2, "deleteOne", at);
  if (host::PropList* p = AsPropList(a[0])) {
    // Only the first match is removed. The loop stops at once because erase invalidates the
    // iterator, and finding no match is not an error.
    for (auto it = p->items.begin(); it != p->items.end(); ++it)
      if (in.Same(it->second, a[1])) {
        p->items.erase(it);
        break;
      }
    return Value{};
  }
  host::List& l = ListArg(in, a[0], "deleteOne", at);
  for (auto it = l.items.begin(); it != l.items.end(); ++it)
    if (in.Same(*it, a[1])) {
      l.items.erase(it);
      break;
    }
  return Value{};
}

// findPos: the place of a property, VOID when the list has none.
Value FindPos(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 2, "findPos", at);
  const auto& items = PropListArg(in, a[0], "findPos", at).items;
  // Properties are compared with Equal, as in getProp and setProp, while the searches for values
  // use Same.
  for (size_t i = 0; i < items.size(); ++i)
    if (in.Equal(items[i].first, a[1])) return int32_t(i + 1);
  return Value{};
}

// deleteProp: the first entry of that property; in a linear list, the
// item at that place.
Value DeleteProp(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 2, "deleteProp", at);
  if (host::List* l = AsList(a[0])) {
    const int32_t i = in.IntegerArg(a[1], at);
    // A place outside the list is ignored here, whereas deleteAt fails on it.
    if (i >= 1 && size_t(i) <= l->items.size()) l->items.erase(l->items.begin() + (i - 1));
    return Value{};
  }
  auto& items = PropListArg(in, a[0], "deleteProp", at).items;
  for (auto it = items.begin(); it != items.end(); ++it)
    if (in.Equal(it->first, a[1])) {
      items.erase(it);
      break;
    }
  return Value{};
}

// The counterpart of getAt for property lists: the property at a position. A linear list is
// refused.
Value GetPropAt(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 2, "getPropAt", at);
  const auto& items = PropListArg(in, a[0], "getPropAt", at).items;
  return items[IndexArg(in, a[1], items.size(), at)].first;
}

// A list copied with every list inside it, so changing the copy leaves
// the original alone; other values stand for themselves, and an object of
// the host (an image) makes its own copy.
Value DuplicateOf(Interpreter& in, const Value& v, int depth, const Where& at) {
  // The outermost list is at depth 0 and each level adds 1, so level 1001 fails. This also ends
  // the recursion for a list that contains itself.
  if (depth > 1000) in.Fail(at, "lists nest too deeply to duplicate");
  if (host::List* l = AsList(v)) {
    auto copy = std::make_shared<host::List>();
    // The items are copied in the same order, so the flag holds for the copy too.
    copy->sorted = l->sorted;
    for (const Value& item : l->items) copy->items.push_back(DuplicateOf(in, item, depth + 1, at));
    // Counts this level only; each inner list is charged by its own call.
    in.Charge(l->items.size());
    return copy;
  }
  if (host::PropList* p = AsPropList(v)) {
    auto copy = std::make_shared<host::PropList>();
    copy->sorted = p->sorted;
    // Properties are duplicated as well as values, because a property can itself be a list.
    for (const auto& [k, item] : p->items)
      copy->items.emplace_back(DuplicateOf(in, k, depth + 1, at), DuplicateOf(in, item, depth + 1, at));
    in.Charge(p->items.size());
    return copy;
  }
  // The second test skips an empty pointer. An object that has no "duplicate" method leaves the
  // switch and is returned as it is, so the copy shares it with the original; one that refuses
  // fails the whole call with its reason.
  if (auto* held = std::get_if<std::shared_ptr<host::HostObject>>(&v); held && *held) {
    host::Answer out;
    std::string why;
    const std::vector<Value> none;
    switch ((*held)->Method("duplicate", host::Arguments{none}, &out, &why)) {
      case host::HostObject::Called::kDone: return out.value;
      case host::HostObject::Called::kRefused: in.Fail(at, why);
      case host::HostObject::Called::kNone: break;
    }
  }
  return v;
}

Value Duplicate(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 1, "duplicate", at);
  return DuplicateOf(in, a[0], 0, at);
}

// kPure stands on the functions that leave their arguments unchanged. "list" lacks kForLists: it
// takes any values and needs no list among them.
constexpr Builtin kListBuiltins[] = {
    {"add", Add, Builtin::kForLists},
    {"addat", AddAt, Builtin::kForLists},
    {"addprop", AddProp, Builtin::kForLists},
    {"append", Append, Builtin::kForLists},
    {"count", Count, Builtin::kPure | Builtin::kForLists},
    {"deleteat", DeleteAt, Builtin::kForLists},
    {"deleteone", DeleteOne, Builtin::kForLists},
    {"deleteprop", DeleteProp, Builtin::kForLists},
    {"duplicate", Duplicate, Builtin::kPure | Builtin::kForLists},
    {"findpos", FindPos, Builtin::kPure | Builtin::kForLists},
    {"getaprop", GetAProp, Builtin::kPure | Builtin::kForLists},
    {"getat", GetAt, Builtin::kPure | Builtin::kForLists},
    {"getlast", GetLast, Builtin::kPure | Builtin::kForLists},
    {"getone", GetOne, Builtin::kPure | Builtin::kForLists},
    {"getpos", GetPos, Builtin::kPure | Builtin::kForLists},
    {"getprop", GetProp, Builtin::kPure | Builtin::kForLists},
    {"getpropat", GetPropAt, Builtin::kPure | Builtin::kForLists},
    {"list", MakeListOf, Builtin::kPure},
    {"setat", SetAt, Builtin::kForLists},
    {"setprop", SetProp, Builtin::kForLists},
    {"sort", Sort, Builtin::kForLists},
};
// Checked at compile time, so an entry put in the wrong place stops the build.
static_assert(SortedByName(kListBuiltins), "the table is searched by name: keep it in order");

}  // namespace

// The span points to a constant table with static storage, so it stays valid for the whole run.
std::span<const Builtin> ListBuiltins() { return kListBuiltins; }

}  // namespace kelvora::lingo
