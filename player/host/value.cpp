#include "player/host/value.h"

#include <cmath>
#include <limits>
#include <utility>

#include "player/host/memory_budget.h"

namespace kelvora::host {

namespace {

// Releases values, and the lists and objects only they hold, one at a
// time: a list or object whose last owner goes has what it holds moved
// onto the stack first, so its own destructor finds nothing left to
// release.
void TakeApart(std::vector<Value> values) {
  const memory::Unrefused unrefused;  // destructors come here, which may not throw
  ValueStack stack{std::move(values)};
  std::vector<Value>& pending = stack.values;
  while (!pending.empty()) {
    Value v = std::move(pending.back());
    pending.pop_back();
    if (auto* l = std::get_if<std::shared_ptr<List>>(&v); l && *l && l->use_count() == 1) {
      for (Value& item : (*l)->items) pending.push_back(std::move(item));
      (*l)->items.clear();
    } else if (auto* p = std::get_if<std::shared_ptr<PropList>>(&v); p && *p && p->use_count() == 1) {
      for (auto& [property, value] : (*p)->items) {
        pending.push_back(std::move(property));
        pending.push_back(std::move(value));
      }
      (*p)->items.clear();
    } else if (auto* o = std::get_if<std::shared_ptr<HostObject>>(&v); o && *o && o->use_count() == 1) {
      (*o)->GiveUpValues(stack);
    }
  }
}

bool Holds(const Value& v) {
  return std::holds_alternative<std::shared_ptr<List>>(v) || std::holds_alternative<std::shared_ptr<PropList>>(v) ||
         std::holds_alternative<std::shared_ptr<HostObject>>(v);
}

// A kind that holds nothing to release: no string, list or object.
bool IsPlain(const Value& v) {
  return std::holds_alternative<int32_t>(v) || std::holds_alternative<double>(v) ||
         std::holds_alternative<Void>(v) || std::holds_alternative<Symbol>(v) ||
         std::holds_alternative<PointValue>(v) || std::holds_alternative<RectValue>(v);
}

// The lists alive, linked through themselves (no allocation per list),
// each link disguised so it is no pointer a leak checker follows.
constexpr uintptr_t kDisguise = uintptr_t(0xa5a5a5a5a5a5a5a5ull);
uintptr_t Disguise(LiveLists* l) { return l ? reinterpret_cast<uintptr_t>(l) ^ kDisguise : 0; }
LiveLists* Reveal(uintptr_t link) { return link ? reinterpret_cast<LiveLists*>(link ^ kDisguise) : nullptr; }
uintptr_t gLiveLists = 0;

}  // namespace

LiveLists::LiveLists() : next_(gLiveLists) {
  if (LiveLists* first = Reveal(gLiveLists)) first->previous_ = Disguise(this);
  gLiveLists = Disguise(this);
}

LiveLists::~LiveLists() {
  if (LiveLists* before = Reveal(previous_)) before->next_ = next_;
  else gLiveLists = next_;
  if (LiveLists* after = Reveal(next_)) after->previous_ = previous_;
}

void List::Empty() { TakeApart(std::exchange(items, {})); }

void PropList::Empty() {
  std::vector<Value> pending;
  for (auto& [p, v] : items) {
    pending.push_back(std::move(p));
    pending.push_back(std::move(v));
  }
  items.clear();
  TakeApart(std::move(pending));
}

void ReleaseValues(std::vector<Value> values) { TakeApart(std::move(values)); }

void BreakListRings() {
  // Emptying a list may end it and others, which leave the chain as they
  // go: each time the chain is walked again from its head, until every
  // list left is empty.
  for (;;) {
    LiveLists* l = Reveal(gLiveLists);
    while (l != nullptr && !l->HasItems()) l = Reveal(l->next_);
    if (l == nullptr) return;
    l->Empty();
  }
}

List::~List() {
  // A list of pixels holds millions of numbers, which release nothing: the
  // plain items at its end go first, in one pass from the back, so those
  // are read once rather than by the search below and again by the
  // vector. What they leave is what the search and the vector see, in the
  // same order as before.
  while (!items.empty() && IsPlain(items.back())) items.pop_back();
  for (const Value& v : items)
    if (Holds(v)) {
      TakeApart(std::move(items));
      return;
    }
}

PropList::~PropList() {
  for (const auto& [property, value] : items)
    if (Holds(property) || Holds(value)) {
      std::vector<Value> pending;
      for (auto& [p, v] : items) {
        pending.push_back(std::move(p));
        pending.push_back(std::move(v));
      }
      TakeApart(std::move(pending));
      return;
    }
}

bool ToInteger(const Value& v, int32_t* out) {
  if (auto* i = AsInteger(v)) {
    *out = *i;
    return true;
  }
  auto* d = AsFloat(v);
  if (!d) return false;
  if (std::isnan(*d)) {
    *out = 0;
  } else {
    const double r = std::round(*d);
    *out = r >= 2147483647.0    ? std::numeric_limits<int32_t>::max()
           : r <= -2147483648.0 ? std::numeric_limits<int32_t>::min()
                                : int32_t(r);
  }
  return true;
}

}  // namespace kelvora::host
