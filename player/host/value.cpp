#include "player/host/value.h"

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

}  // namespace kelvora::host
