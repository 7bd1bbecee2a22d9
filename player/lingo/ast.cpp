/*
 * Gives each variable name in a handler a numbered slot, so that running code need not look names
 * up, and takes deep expression trees apart without recursion. ResolveNames numbers the parameters
 * first and then has Resolve walk the body; both draw numbers from one SlotTable made for that
 * handler. The results go into mutable fields of a tree that is otherwise constant. Walking and
 * destruction both keep their own stacks, so nesting depth costs heap memory and not call stack.
 */
#include "player/lingo/ast.h"

#include <algorithm>
#include <unordered_map>

#include "player/host/symbols.h"

namespace kelvora::lingo {

namespace {

// The slots of one handler, by folded name.
class SlotTable {
 public:
  SlotTable(const Handler& h, const std::vector<std::string>& globals, const std::vector<std::string>& properties)
      : h_(h), globals_(globals), properties_(properties) {}
  // The next free index is offered to the map and used only if the name is new: "x", "y", "x" give
  // 0, 1, 0. An index must equal the position in h_.slots, so nothing else may add slots
  // meanwhile.
  int Of(const std::string& folded) {
    auto [it, added] = index_.try_emplace(folded, int(h_.slots.size()));
    if (added) {
      Handler::Slot slot;
      slot.name = folded;
      slot.global = std::find(globals_.begin(), globals_.end(), folded) != globals_.end();
      slot.property = std::find(properties_.begin(), properties_.end(), folded) != properties_.end();
      h_.slots.push_back(std::move(slot));
    }
    return it->second;
  }

 private:
  const Handler& h_;
  const std::vector<std::string>& globals_;
  const std::vector<std::string>& properties_;
  std::unordered_map<std::string, int> index_;
};

// Every statement and expression of the handler, with a stack of its own:
// expressions may nest as deep as a long chain of operators.
void Resolve(const Handler& h, SlotTable& table) {
  // The statement pushed last is visited first, so after the parameters the slot numbers don't
  // follow source order.
  std::vector<const Stmt*> statements;
  std::vector<const Expr*> expressions;
  auto block = [&](const Block& b) {
    for (const StmtPtr& s : b) statements.push_back(s.get());
  };
  block(h.body);
  while (!statements.empty()) {
    const Stmt& s = *statements.back();
    statements.pop_back();
    for (const Expr* e : {s.target.get(), s.value.get(), s.cond.get(), s.from.get(), s.limit.get()})
      if (e) expressions.push_back(e);
    // A repeat's variable is a plain string of the statement, not an expression, so the walk below
    // would miss it.
    if (s.kind == Stmt::kRepeatRange || s.kind == Stmt::kRepeatIn) s.slot = table.Of(host::FoldCase(s.name));
    if (s.kind == Stmt::kGlobal) {
      s.slots.clear();
      for (const std::string& n : s.names) s.slots.push_back(table.Of(host::FoldCase(n)));
    }
    block(s.body);
    block(s.orElse);
    for (const Stmt::Clause& c : s.clauses) {
      for (const ExprPtr& label : c.labels) expressions.push_back(label.get());
      block(c.body);
    }
    while (!expressions.empty()) {
      const Expr& e = *expressions.back();
      expressions.pop_back();
      if (!e.name.empty()) e.folded = host::FoldCase(e.name);
      if (e.kind == Expr::kName) e.slot = table.Of(e.folded);
      // An item can be null, as in a chunk expression that means the last one.
      for (const ExprPtr& item : e.items)
        if (item) expressions.push_back(item.get());
    }
  }
}

}  // namespace

void ResolveNames(const Script& script, const std::vector<std::string>& globals,
                  const std::vector<std::string>& properties) {
  for (const auto& h : script.handlers) {
    // Set even for a handler already resolved: handlers are shared, and the pointer has to name
    // the script passed last.
    h->script = &script;
    if (h->resolved) continue;
    SlotTable table(*h, globals, properties);
    h->paramSlots.clear();
    // Runs before the body is walked, so parameters a and b get slots 0 and 1.
    for (const std::string& p : h->params) h->paramSlots.push_back(table.Of(host::FoldCase(p)));
    Resolve(*h, table);
    h->resolved = true;
  }
}

// The subtrees are moved onto a stack and released one by one, each with
// its own subtrees moved off first.
Expr::~Expr() {
  std::vector<ExprPtr> pending;
  for (ExprPtr& e : items)
    if (e) pending.push_back(std::move(e));
  while (!pending.empty()) {
    // When e goes out of scope its items are all null by then, so the nested destructor finds
    // nothing to push and the recursion stops there.
    ExprPtr e = std::move(pending.back());
    pending.pop_back();
    for (ExprPtr& child : e->items)
      if (child) pending.push_back(std::move(child));
  }
}

const char* OpText(Op op) {
  switch (op) {
    // Leaves the switch for the "?" below, as a value outside the enum would.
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
