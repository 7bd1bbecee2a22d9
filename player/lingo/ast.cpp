/*
 * Takes expression trees apart with a work list instead of nested destructor calls, and gives the
 * script spelling of each operator for messages.
 */
#include "player/lingo/ast.h"

namespace kelvora::lingo {

// The subtrees are moved onto a stack and released one by one, each with
// its own subtrees moved off first.
Expr::~Expr() {
  std::vector<ExprPtr> pending;
  // Null items are legal, as in a chunk expression that means the last one, so they are skipped.
  for (ExprPtr& e : items)
    if (e) pending.push_back(std::move(e));
  while (!pending.empty()) {
    // By the end of each pass e has lost its children, so its own destructor finds nothing to move
    // and the call depth stays the same however deep the tree is.
    ExprPtr e = std::move(pending.back());
    pending.pop_back();
    for (ExprPtr& child : e->items)
      if (child) pending.push_back(std::move(child));
  }
}

const char* OpText(Op op) {
  switch (op) {
    case Op::kNone: break;
    case Op::kOr: return "or";
    case Op::kAnd: return "and";
    case Op::kNot: return "not";
    case Op::kEqual: return "=";
    case Op::kNotEqual: return "<>";
    case Op::kLess: return "<";
    case Op::kLessOrEqual: return "<=";
    case Op::kGreater: return ">";
    case Op::kGreaterOrEqual: return ">=";
    case Op::kConcat: return "&";
    case Op::kConcatWithSpace: return "&&";
    case Op::kContains: return "contains";
    case Op::kStarts: return "starts";
    case Op::kAdd: return "+";
    case Op::kSubtract: return "-";
    case Op::kMultiply: return "*";
    case Op::kDivide: return "/";
    case Op::kMod: return "mod";
    case Op::kNegate: return "-";
  }
  return "?";
}

}  // namespace kelvora::lingo
