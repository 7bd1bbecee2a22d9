// The syntax tree of a Lingo script.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "player/host/value.h"

namespace kelvora::lingo {

struct Builtin;
struct Handler;
struct Expr;
struct Stmt;
using ExprPtr = std::unique_ptr<Expr>;
using StmtPtr = std::unique_ptr<Stmt>;
using Block = std::vector<StmtPtr>;

struct Where {
  int line = 0, column = 0;
};

// The operators, as the parser finds them.
enum class Op {
  kNone,
  kOr, kAnd, kNot,
  kEqual, kNotEqual, kLess, kLessOrEqual, kGreater, kGreaterOrEqual,
  kConcat, kConcatWithSpace,  // & and &&
  kContains, kStarts,  // strings, without regard to case
  kAdd, kSubtract, kMultiply, kDivide, kMod,
  kNegate,  // unary -
};
// How a script writes it, for messages.
const char* OpText(Op op);

struct Expr {
  enum Kind {
    kLiteral,  // value
    kName,  // a variable: name
    kThe,  // `the name` (the ticks, the mouseLoc ...)
    kList,  // [items]
    kPropList,  // [items as property, value pairs]
    kUnary,  // op items[0]: negation or not
    kBinary,  // items[0] op items[1]
    kCall,  // name(items): handler, built-in, or a method of items[0]
    kMethod,  // items[0].name(items[1..])
    kProperty,  // items[0].name
    kIndex,  // items[0][items[1]]
    kChunk,  // name (char, word, item, line) items[0] [to items[1]] of items[2]; items[0] null: the last
    kChunkCount,  // the number of name (chars ...) in items[0]
  } kind;
  Where at;
  std::string name;  // variable, property or handler
  Op op = Op::kNone;  // unary and binary operators
  host::Value value;  // literals
  std::vector<ExprPtr> items;
  // Worked out once, when the script is added (or at the first use):
  // the name folded to lower case; a name's slot in its handler's frame
  // (-1 in the message window, where names are looked up by name); a
  // call's built-in, and its handler as of the interpreter's handlers'
  // version.
  mutable std::string folded;
  mutable int slot = -1;
  mutable const Builtin* builtin = nullptr;
  mutable bool builtinKnown = false;
  mutable const Handler* handler = nullptr;
  mutable uint64_t handlerVersion = 0;
  // Made of integer literals, a handler's names and arithmetic alone (-1:
  // not yet known): tried on integers first (Interpreter::IntegerOf).
  mutable int8_t integerShaped = -1;
  // Trees as deep as a script's longest expression are taken apart
  // without recursion.
  Expr() = default;
  Expr(const Expr&) = delete;
  Expr& operator=(const Expr&) = delete;
  ~Expr();
};

struct Stmt {
  enum Kind {
    kAssign,  // target = value (target: a name, property or index)
    kPut,  // put value
    kGlobal,  // global names
    kIf,  // if cond then body else orElse
    kRepeatWhile,  // repeat while cond
    kRepeatRange,  // repeat with name = from to/down to limit
    kRepeatIn,  // repeat with name in list
    kExitRepeat,
    kNextRepeat,
    kReturn,  // return [value]
    kExpr,  // a call made for its effect
    kPutInto,  // put value into/after/before target (name: "into", "after" or "before")
    kDelete,  // delete target (a chunk)
    kCase,  // case cond of clauses ... otherwise orElse
    kProperty,  // property names (a parent script's)
  } kind;
  Where at;
  ExprPtr target, value, cond, from, limit;
  bool down = false;
  std::string name;
  std::vector<std::string> names;
  // The slots of name (a repeat's variable) and of names (global), as
  // Expr::slot.
  mutable int slot = -1;
  mutable std::vector<int> slots;
  Block body, orElse;
  struct Clause {
    std::vector<ExprPtr> labels;
    Block body;
  };
  std::vector<Clause> clauses;
};

struct Script;

struct Handler {
  std::string name;
  std::vector<std::string> params;
  Block body;
  Where at;
  // Its variables, each a slot of its frame, parameters first: worked out
  // once (ResolveNames), before it first runs.
  struct Slot {
    std::string name;  // folded
    bool global = false;  // declared global at the top of its script
    bool property = false;  // a property its parent script declares
  };
  mutable std::vector<Slot> slots;
  mutable std::vector<int> paramSlots;  // each parameter's slot, in order
  mutable bool resolved = false;
  mutable const Script* script = nullptr;  // the script it is in
};

struct Script {
  std::string file;
  std::vector<std::shared_ptr<Handler>> handlers;
  Block topLevel;  // statements outside handlers (the message window)
};

// Gives every name of each handler of the script its slot (see
// Handler::slots): globals declares the script's own globals, properties
// its parent script's properties (both folded). Done once per script.
void ResolveNames(const Script& script, const std::vector<std::string>& globals,
                  const std::vector<std::string>& properties);

}  // namespace kelvora::lingo
