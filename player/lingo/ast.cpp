#include "player/lingo/ast.h"

namespace kelvora::lingo {

// The subtrees are moved onto a stack and released one by one, each with
// its own subtrees moved off first.
Expr::~Expr() {
  std::vector<ExprPtr> pending;
  for (ExprPtr& e : items)
    if (e) pending.push_back(std::move(e));
  while (!pending.empty()) {
    ExprPtr e = std::move(pending.back());
    pending.pop_back();
    for (ExprPtr& child : e->items)
      if (child) pending.push_back(std::move(child));
  }
}

}  // namespace kelvora::lingo
