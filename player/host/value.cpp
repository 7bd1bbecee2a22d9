#include "player/host/value.h"

#include <cmath>
#include <limits>

namespace kelvora::host {

namespace {

// Releases values, and the lists only they hold, one at a time: a list
// whose last owner goes has its items moved onto the stack first, so its
// own destructor finds nothing left to release.
void TakeApart(std::vector<Value> pending) {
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
    }
  }
}

bool Holds(const Value& v) {
  return std::holds_alternative<std::shared_ptr<List>>(v) || std::holds_alternative<std::shared_ptr<PropList>>(v);
}

}  // namespace

List::~List() {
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
