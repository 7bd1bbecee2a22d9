#include "player/lingo/interpreter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

#include "player/host/memory_budget.h"
#include "player/lingo/builtins.h"
#include "player/lingo/chunks.h"
#include "player/lingo/parser.h"
#include "player/lingo/text_numbers.h"
#include "player/lingo/the_properties.h"

namespace kelvora::lingo {

using host::AsList;
using host::AsPropList;
using host::AsString;
using host::FoldCase;
using host::List;
using host::PointValue;
using host::PropList;
using host::RectValue;

// A signal handler may write to a volatile sig_atomic_t. Step reads it at every statement, so a
// running script stops at its next statement or loop pass, not in the middle of one.
volatile std::sig_atomic_t Interpreter::interruptRequested = 0;

namespace {

constexpr size_t kDeepestCall = 100;
// Statements and expressions nested through every running handler; past
// this the script stops with an error rather than run out of stack.
constexpr int kDeepestEvaluation = 3000;
// Longest text `&` builds; doubling a text in a loop fails here with an
// error instead of exhausting memory.
constexpr size_t kLongestString = Interpreter::kLongestText;
// The furthest past its text's end a `put ... into item N` makes chunk N.
constexpr int64_t kFarthestNewChunk = int64_t(1) << 20;

// Every interpreter's handlers get versions no other's has, so a call's
// cached handler is never one of another interpreter's.
uint64_t NewHandlersVersion() {
  static uint64_t last = 0;
  return ++last;
}

}  // namespace

// Counts one level of nesting for as long as it lives. ExecOne and Eval each hold one, so a
// handler called within an expression goes on from its caller's count.
struct Interpreter::Depth {
  Interpreter& in;
  Depth(Interpreter& interpreter, const Where& at) : in(interpreter) {
    // A constructor that throws gets no destructor call, so the count is taken back here before
    // Fail. Without that, each such error would leave depth_ one too high for good.
    if (++in.depth_ > kDeepestEvaluation) {
      --in.depth_;
      in.Fail(at, "the script nests too deeply");
    }
  }
  ~Depth() { --in.depth_; }
};

// A handler's variables live in slots, one per name it uses (worked out
// once, see ResolveNames); a slot stands for a global once the name is
// declared global, for the object's property in a parent script's handler
// that declares it, and else holds the local once it has a value. The
// message window's frame has no slots: its names are looked up by name.
struct Interpreter::Frame {
  const Handler* handler = nullptr;
  const ParentScript* parent = nullptr;  // a parent script's handler: its properties are names here
  ScriptObject* me = nullptr;  // the object it was called for
  const std::string* file = &kNoFile;
  Slot* slots = nullptr;  // its handler's, in `held`
  std::unique_ptr<std::vector<Slot>> held;
  // The message window's names, made when first used (a handler's frame
  // has none).
  struct Names {
    std::map<std::string, Value> locals;
    std::set<std::string> globals;  // names declared global here
    std::string file;
  };
  std::unique_ptr<Names> names;
  Names& ByName() {
    if (!names) names = std::make_unique<Names>();
    return *names;
  }
  static const std::string kNoFile;
  Value result;
  Where at;
  Interpreter* owner = nullptr;  // whose pool the slots go back to
  Frame() = default;
  Frame(const Frame&) = delete;
  Frame& operator=(const Frame&) = delete;
  ~Frame() {
    if (!held || !owner) return;
    held->clear();
    const host::memory::Unrefused unrefused;  // a destructor may not throw
    if (owner->spareSlots_.size() < kDeepestCall) owner->spareSlots_.push_back(std::move(held));
  }
};

const std::string Interpreter::Frame::kNoFile;

std::string PutLine(host::Host& host, const Value& v) { return "-- " + host.Format(v); }

Interpreter::Interpreter(host::Host& host, std::vector<std::shared_ptr<host::XtraLibrary>> xtras)
    : host_(host), xtras_(std::move(xtras)), handlersVersion_(NewHandlersVersion()), topLevel_(std::make_unique<Frame>()) {
  print = [](const std::string& line) {
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  };
  // An xtra calling the movie's own handlers reaches this script.
  host_.movie().scriptHandler = [this](const std::string& name, const std::vector<Value>& args, Value* result) {
    if (!HasHandler(name)) return false;
    *result = CallHandler(name, args);
    return true;
  };
}

// The movie's scriptHandler captured this object, so it is taken away before the members it uses
// are gone.
Interpreter::~Interpreter() {
  host_.movie().scriptHandler = nullptr;
  ForgetVariables();
}

void Interpreter::ForgetVariables() {
  chunkCursor_ = {};
  globals_.clear();
  topLevel_->ByName().locals.clear();
  topLevel_->ByName().globals.clear();
}

void Interpreter::Load(std::shared_ptr<const Script> script) {
  for (const StmtPtr& s : script->topLevel)
    if (s->kind == Stmt::kGlobal)
      for (const std::string& n : s->names) {
        scriptGlobals_[script.get()].insert(FoldCase(n));
        globals_.try_emplace(FoldCase(n), Value{});
      }
  const std::set<std::string>& declared = scriptGlobals_[script.get()];
  ResolveNames(*script, std::vector<std::string>(declared.begin(), declared.end()), {});
  for (const auto& h : script->handlers) handlers_[FoldCase(h->name)] = h.get();
  handlersVersion_ = NewHandlersVersion();
  scripts_.push_back(std::move(script));
}

bool Interpreter::HasHandler(const std::string& name) const { return handlers_.count(FoldCase(name)) != 0; }

void Interpreter::AddParentScript(const std::string& name, std::shared_ptr<const Script> script) {
  auto parent = std::make_shared<ParentScript>();
  parent->name = name;
  for (const StmtPtr& s : script->topLevel) {
    if (s->kind == Stmt::kProperty)
      for (const std::string& n : s->names) {
        const std::string key = FoldCase(n);
        if (std::find(parent->properties.begin(), parent->properties.end(), key) == parent->properties.end())
          parent->properties.push_back(key);
      }
    if (s->kind == Stmt::kGlobal)
      for (const std::string& n : s->names) {
        scriptGlobals_[script.get()].insert(FoldCase(n));
        globals_.try_emplace(FoldCase(n), Value{});
      }
  }
  for (const auto& h : script->handlers) parent->handlers[FoldCase(h->name)] = h.get();
  const std::set<std::string>& declared = scriptGlobals_[script.get()];
  ResolveNames(*script, std::vector<std::string>(declared.begin(), declared.end()), parent->properties);
  parent->script = script;
  scripts_.push_back(std::move(script));
  parentScripts_[FoldCase(name)] = std::move(parent);
}

std::shared_ptr<const ParentScript> Interpreter::FindParentScript(const std::string& name) const {
  auto it = parentScripts_.find(FoldCase(name));
  return it == parentScripts_.end() ? nullptr : it->second;
}

// Makes an object and runs the script's own new handler, with the object as first argument and the
// caller's arguments after it. A value the handler returns is the result, even if it is not the
// object; a handler that returns nothing gives the object. The search for new does not go to an
// ancestor, because the object has none set yet.
Value Interpreter::NewObject(const std::shared_ptr<const ParentScript>& script, const std::vector<Value>& args,
                             const Where& at) {
  auto object = std::make_shared<ScriptObject>(script);
  // Holds the object through the call: the frame has just a plain pointer to it.
  const Value me = std::shared_ptr<host::HostObject>(object);
  const Handler* h = script->Find("new");
  if (!h) return me;
  std::vector<Value> withMe{me};
  withMe.insert(withMe.end(), args.begin(), args.end());
  Value result = Invoke(*h, withMe, at, script.get(), object.get());
  return host::IsVoid(result) ? me : result;
}

// Runs the handler that the object's script, or an ancestor's, has for the name. Returns false,
// with result untouched, when the value is no script object or has no such handler, so callers can
// go on to other meanings of the name. The object is put in front of args here, so callers must
// leave it out.
bool Interpreter::CallObjectHandler(const Value& object, const std::string& name, const std::vector<Value>& args,
                                    const Where& at, Value* result) {
  auto* held = std::get_if<std::shared_ptr<host::HostObject>>(&object);
  auto* me = held ? dynamic_cast<ScriptObject*>(held->get()) : nullptr;
  if (!me) return false;
  const ParentScript* in = nullptr;
  // in becomes the script where the handler was found, perhaps an ancestor's, while me stays the
  // object called. The handler thus sees its own script's property names, with their values looked
  // up from the called object upward.
  const Handler* h = me->HandlerFor(FoldCase(name), &in);
  if (!h) return false;
  std::vector<Value> withMe{object};
  withMe.insert(withMe.end(), args.begin(), args.end());
  *result = Invoke(*h, withMe, at, in, me);
  return true;
}

void Interpreter::StepActors() {
  List* actors = AsList(actorList_);
  if (!actors) return;
  const std::vector<Value> now = actors->items;  // an object may leave the list while it steps
  host::memory::Reconsider();
  const host::memory::ScriptRunning running;
  for (const Value& actor : now) {
    Value ignored;
    steps_ = 0;
    CallObjectHandler(actor, "stepframe", {}, Where{}, &ignored);
  }
}

// ---------------------------------------------------------------- objects of parent scripts

ScriptObject::ScriptObject(std::shared_ptr<const ParentScript> s) : script_(std::move(s)) {
  // Each declared property starts as void. Find hands out pointers into this vector, so adding
  // entries later could leave such pointers dangling.
  for (const std::string& p : script_->properties) properties_.emplace_back(p, Value{});
}

std::string ScriptObject::Describe() const { return "<offspring \"" + script_->name + "\">"; }

// An object's properties may hold the next object of a chain (its
// ancestor), and that one the next: they are let go one at a time.
ScriptObject::~ScriptObject() {
  host::ValueStack held;
  GiveUpValues(held);
  host::ReleaseValues(std::move(held.values));
}

void ScriptObject::GiveUpValues(host::ValueStack& into) {
  for (auto& [name, value] : properties_) into.values.push_back(std::move(value));
  properties_.clear();
}

// The object held in the property named ancestor, or null if the script declares no such property
// or it holds something other than a script object.
ScriptObject* ScriptObject::Ancestor() {
  for (auto& [name, v] : properties_)
    if (name == "ancestor")
      if (auto* held = std::get_if<std::shared_ptr<host::HostObject>>(&v))
        return dynamic_cast<ScriptObject*>(held->get());
  return nullptr;
}

// Ancestors are followed at most this far: one that is its own ancestor
// ends the search.
constexpr int kDeepestAncestry = 100;

// The object's own properties come first, then those of its ancestors. A name declared in both is
// therefore found in the object itself, and setting it leaves the ancestor's value as it was.
Value* ScriptObject::Find(const std::string& folded, int depth) {
  for (auto& [name, v] : properties_)
    if (name == folded) return &v;
  ScriptObject* up = depth < kDeepestAncestry ? Ancestor() : nullptr;
  return up ? up->Find(folded, depth + 1) : nullptr;
}

// As Find does, but for handlers: the nearest script that has the name wins, which is how an
// object overrides what its ancestor does.
const Handler* ScriptObject::HandlerFor(const std::string& folded, const ParentScript** in, int depth) {
  if (const Handler* h = script_->Find(folded)) {
    *in = script_.get();
    return h;
  }
  ScriptObject* up = depth < kDeepestAncestry ? Ancestor() : nullptr;
  return up ? up->HandlerFor(folded, in, depth + 1) : nullptr;
}

bool ScriptObject::Property(const std::string& name, host::Answer* out) {
  Value* v = Find(name);
  if (!v) return false;
  out->value = *v;
  return true;
}

// Sets a declared property here or in an ancestor. An undeclared name is refused, with the reason
// in why, rather than added.
host::HostObject::Assigned ScriptObject::SetProperty(const std::string& name, const host::Answer& to, std::string* why) {
  Value* v = Find(name);
  if (!v) {
    *why = "the script " + script_->name + " declares no property " + name;
    return Assigned::kRefused;
  }
  *v = to.value;
  return Assigned::kDone;
}

// The three Add methods fold the name and replace an earlier entry of that name. Built-ins and
// properties of the interpreter itself are looked up first, so the host adds to them and cannot
// replace them.
void Interpreter::AddBuiltin(const std::string& name, HostBuiltin run) { hostBuiltins_[FoldCase(name)] = std::move(run); }

void Interpreter::AddHostXtra(const std::string& name, Value xtra) { hostXtras_[FoldCase(name)] = std::move(xtra); }

void Interpreter::AddTheProperty(const std::string& name, HostProperty property) {
  hostProperties_[FoldCase(name)] = std::move(property);
}

const Value* Interpreter::HostXtra(const std::string& name) const {
  auto it = hostXtras_.find(FoldCase(name));
  return it == hostXtras_.end() ? nullptr : &it->second;
}

Value Interpreter::CallHandler(const std::string& name, const std::vector<Value>& args) {
  auto it = handlers_.find(FoldCase(name));
  if (it == handlers_.end()) return Value{};
  steps_ = 0;
  host::memory::Reconsider();
  const host::memory::ScriptRunning running;
  return Invoke(*it->second, args, Where{});
}

void Interpreter::RunTopLevel(const Block& block, const std::string& file) {
  steps_ = 0;
  topLevel_->ByName().file = file;
  topLevel_->file = &topLevel_->ByName().file;
  stack_.push_back(topLevel_.get());
  host::memory::Reconsider();
  const host::memory::ScriptRunning running;
  try {
    try {
      Exec(block, *topLevel_);
    } catch (const std::bad_alloc& e) {
      BudgetPassed(topLevel_->at, e);
    }
  } catch (...) {
    stack_.pop_back();
    throw;
  }
  stack_.pop_back();
}

void Interpreter::Fail(const Where& at, const std::string& message, bool missingPart) {
  ScriptError err;
  err.message = message;
  err.missingPart = missingPart;
  err.line = at.line;
  err.column = at.column;
  if (!stack_.empty()) err.file = *stack_.back()->file;
  for (auto it = stack_.rbegin(); it != stack_.rend(); ++it) {
    const Frame* f = *it;
    const std::string where = *f->file + ":" + std::to_string(f->at.line);
    err.stack.push_back(f->handler ? "in handler " + f->handler->name + " (" + where + ")"
                                   : "in the message window (" + where + ")");
  }
  throw err;
}

inline void Interpreter::Step(const Where& at, Frame& f) {
  f.at = at;
  if (interruptRequested) throw Interrupted{};
  if (stepLimit && ++steps_ > stepLimit) StepLimitReached(at);
  if (host::memory::Over()) [[unlikely]] BudgetPassed(at);
}

void Interpreter::StepLimitReached(const Where& at) {
  Fail(at, "the script ran past its limit of " + std::to_string(stepLimit) + " steps");
}

void Interpreter::BudgetPassed(const Where& at, const std::bad_alloc& why) {
  if (!dynamic_cast<const host::memory::OverBudget*>(&why)) {
    const host::memory::Unrefused unrefused;
    Fail(at, "out of memory");
  }
  BudgetPassed(at);
}

void Interpreter::BudgetPassed(const Where& at) {
  const host::memory::Unrefused unrefused;
  host::memory::Forgive();  // the statements after the error may run, and let go of what the movie holds
  Fail(at, "the movie went past its memory budget of " + host::memory::Describe(host::memory::Budget()) +
               " (--memory-limit sets the budget)");
}

// The limit is checked at the next statement.
void Interpreter::Charge(size_t units) {
  // Makes work on large values count against the limit as statements do. Joining texts to 1 MiB
  // costs 1048576 / 256 = 4096 steps; anything under 256 units is free.
  if (stepLimit) steps_ += units / 256;
}

Value Interpreter::Invoke(const Handler& h, const std::vector<Value>& args, const Where& from,
                          const ParentScript* parent, ScriptObject* me) {
  std::vector<Value> copy = args;
  return InvokeTaking(h, copy, from, parent, me);
}

// Invoke, the arguments' values moved into the handler's parameters.
Value Interpreter::InvokeTaking(const Handler& h, std::vector<Value>& args, const Where& from,
                                const ParentScript* parent, ScriptObject* me) {
  if (stack_.size() >= kDeepestCall) Fail(from, "handlers call each other too deeply (" + h.name + ")");
  Frame f;
  Enter(f, h, parent, me);
  for (size_t i = 0; i < h.paramSlots.size(); ++i) {
    Slot& slot = f.slots[size_t(h.paramSlots[i])];
    slot.value = i < args.size() ? std::move(args[i]) : Value{};
    slot.set = true;
  }
  return Run(f);
}

// A frame for the handler: its slots (those of a frame that has ended,
// kept for the next call), globals and properties marked; the frame gives
// its slots back when it ends.
void Interpreter::Enter(Frame& f, const Handler& h, const ParentScript* parent, ScriptObject* me) {
  f.owner = this;
  f.handler = &h;
  f.parent = parent;
  f.me = me;
  const Script* script = parent ? parent->script.get() : h.script;
  f.file = script ? &script->file : &Frame::kNoFile;
  f.at = h.at;
  if (!spareSlots_.empty()) {
    f.held = std::move(spareSlots_.back());
    spareSlots_.pop_back();
  } else {
    f.held = std::make_unique<std::vector<Slot>>();
  }
  f.held->resize(h.slots.size());
  f.slots = f.held->data();
  for (size_t i = 0; i < h.slots.size(); ++i) {
    const Handler::Slot& slot = h.slots[i];
    if (slot.global) f.slots[i].global = &globals_[slot.name];
    f.slots[i].property = slot.property && parent && me;
  }
}

// Runs the handler of a frame Enter made, its parameters set.
Value Interpreter::Run(Frame& f) {
  stack_.push_back(&f);
  struct Leave {
    Interpreter& in;
    ~Leave() { in.stack_.pop_back(); }
  } leave{*this};
  try {
    Exec(f.handler->body, f);
  } catch (const std::bad_alloc& e) {
    BudgetPassed(f.at, e);
  }
  return std::move(f.result);
}

// ---------------------------------------------------------------- statements

Interpreter::Flow Interpreter::Exec(const Block& block, Frame& f) {
  for (const StmtPtr& s : block) {
    const Flow flow = ExecOne(*s, f);
    if (flow != Flow::kNormal) return flow;
  }
  return Flow::kNormal;
}

Interpreter::Flow Interpreter::ExecOne(const Stmt& s, Frame& f) {
  const Depth depth(*this, s.at);
  Step(s.at, f);
  switch (s.kind) {
    case Stmt::kAssign:
      // s = s & x: the text grows in place where the variable alone holds it.
      if (s.target->kind == Expr::kName && s.value->kind == Expr::kBinary &&
          (s.value->op == Op::kConcat || s.value->op == Op::kConcatWithSpace) &&
          s.value->items[0]->kind == Expr::kName && s.value->items[0]->slot == s.target->slot &&
          Append(s.target->slot, *s.value->items[1], s.value->op == Op::kConcatWithSpace, s.value->at, f))
        return Flow::kNormal;
      // n = n + 1 and the like: on integers, into the variable's slot.
      if (int32_t n; s.target->kind == Expr::kName && s.target->slot >= 0 && f.handler && IntegerShaped(*s.value) &&
                     IntegerOf(*s.value, f, &n)) {
        Variable(s.target->slot, s.target->name, f, s.target->at, true) = n;
        return Flow::kNormal;
      }
      if (s.target->kind == Expr::kName) {
        Variable(s.target->slot, s.target->name, f, s.target->at, true) = Eval(*s.value, f);
        return Flow::kNormal;
      }
      Assign(*s.target, Eval(*s.value, f), f);
      return Flow::kNormal;
    case Stmt::kPut: print(PutLine(host_, Eval(*s.value, f))); return Flow::kNormal;
    case Stmt::kProperty: return Flow::kNormal;  // read when the script was added
    case Stmt::kGlobal:
      for (size_t i = 0; i < s.names.size(); ++i) {
        const std::string key = FoldCase(s.names[i]);
        Value& global = globals_.try_emplace(key, Value{}).first->second;
        if (f.handler && i < s.slots.size())
          f.slots[size_t(s.slots[i])].global = &global;
        else
          f.ByName().globals.insert(key);
      }
      return Flow::kNormal;
    case Stmt::kIf: return Exec(Truthy(Eval(*s.cond, f)) ? s.body : s.orElse, f);
    case Stmt::kRepeatWhile:
      while (Truthy(Eval(*s.cond, f))) {
        Step(s.at, f);
        const Flow flow = Exec(s.body, f);
        if (flow == Flow::kExitRepeat) break;
        if (flow == Flow::kReturn) return flow;
      }
      return Flow::kNormal;
    case Stmt::kRepeatRange: {
      const int32_t from = IntegerArg(Eval(*s.from, f), s.from->at);
      const int32_t limit = IntegerArg(Eval(*s.limit, f), s.limit->at);
      for (int64_t i = from; s.down ? i >= limit : i <= limit; i += s.down ? -1 : 1) {
        Variable(s.slot, s.name, f, s.at, true) = int32_t(i);
        Step(s.at, f);
        const Flow flow = Exec(s.body, f);
        if (flow == Flow::kExitRepeat) break;
        if (flow == Flow::kReturn) return flow;
        // The body may have changed the counter: Lingo goes on from it.
        const Value& now = Variable(s.slot, s.name, f, s.at, false);
        if (auto* n = host::AsInteger(now)) i = *n;
      }
      return Flow::kNormal;
    }
    case Stmt::kRepeatIn: {
      const Value list = Eval(*s.value, f);
      std::vector<Value> items;
      if (List* l = AsList(list))
        items = l->items;
      else if (PropList* p = AsPropList(list))
        for (auto& [k, v] : p->items) items.push_back(v);
      else
        Fail(s.value->at, "'repeat with ... in' needs a list, not " + host_.Format(list));
      for (const Value& item : items) {
        Variable(s.slot, s.name, f, s.at, true) = item;
        Step(s.at, f);
        const Flow flow = Exec(s.body, f);
        if (flow == Flow::kExitRepeat) break;
        if (flow == Flow::kReturn) return flow;
      }
      return Flow::kNormal;
    }
    case Stmt::kExitRepeat: return Flow::kExitRepeat;
    case Stmt::kNextRepeat: return Flow::kNextRepeat;
    case Stmt::kReturn:
      if (int32_t n; s.value && IntegerShaped(*s.value) && IntegerOf(*s.value, f, &n))
        f.result = n;
      else
        f.result = s.value ? Eval(*s.value, f) : Value{};
      return Flow::kReturn;
    case Stmt::kExpr: Eval(*s.value, f); return Flow::kNormal;
    case Stmt::kPutInto: {
      const Value v = Eval(*s.value, f);
      const Placement where = s.name == "into" ? Placement::kInto : s.name == "after" ? Placement::kAfter : Placement::kBefore;
      if (s.target->kind == Expr::kChunk) {
        const std::string text = Text(v);
        ChangeChunkOf(*s.target, f, [&](const std::string& in, const ChunkSpec& spec) {
          // No chunk is made further than this past the end: a typo's
          // item 2000000000 would fill the memory with delimiters.
          if (spec.first - CountChunks(in, spec.kind, itemDelimiter_) > kFarthestNewChunk)
            Fail(s.target->at, std::string(ChunkName(spec.kind)) + " " + std::to_string(spec.first) +
                                   " is too far past the end to be made");
          return PutChunk(in, spec, itemDelimiter_, text, where);
        });
      } else if (where == Placement::kInto) {
        Assign(*s.target, v, f);
      } else if (where == Placement::kAfter && s.target->kind == Expr::kName &&
                 AppendValue(s.target->slot, v, "put", s.at, f)) {
      } else {
        const std::string now = Text(Eval(*s.target, f)), more = Text(v);
        if (now.size() + more.size() > kLongestString) Fail(s.at, "text too long for put");
        Charge(now.size() + more.size());
        Assign(*s.target, host::MakeString(where == Placement::kAfter ? now + more : more + now), f);
      }
      return Flow::kNormal;
    }
    case Stmt::kDelete:
      ChangeChunkOf(*s.target, f, [&](const std::string& in, const ChunkSpec& spec) {
        return DeleteChunk(in, spec, itemDelimiter_);
      });
      return Flow::kNormal;
    case Stmt::kCase: {
      const Value v = Eval(*s.cond, f);
      for (const Stmt::Clause& c : s.clauses)
        for (const ExprPtr& label : c.labels)
          if (Equal(v, Eval(*label, f))) return Exec(c.body, f);
      return Exec(s.orElse, f);
    }
  }
  return Flow::kNormal;
}

// A local with a value, or a global, straight from its slot; the rest
// (properties, names without a value, the message window) out of line.
inline Value& Interpreter::Variable(int slot, const std::string& name, Frame& f, const Where& at, bool forWriting) {
  if (slot >= 0 && f.handler) {
    Slot& s = f.slots[size_t(slot)];
    if (s.global) return *s.global;
    if (s.set && !s.property) return s.value;
  }
  return OtherVariable(slot, name, f, at, forWriting);
}

Value& Interpreter::OtherVariable(int slot, const std::string& name, Frame& f, const Where& at, bool forWriting) {
  if (slot >= 0 && f.handler) {
    Slot& s = f.slots[size_t(slot)];
    if (s.property)
      if (Value* p = f.me->Find(f.handler->slots[size_t(slot)].name)) return *p;
    if (!s.set) {
      if (!forWriting) Fail(at, "variable used before a value was given to it: " + name);
      s.set = true;
    }
    return s.value;
  }
  const std::string key = FoldCase(name);
  Frame::Names& names = f.ByName();
  if (names.globals.count(key)) return globals_[key];
  // In a parent script's handler its properties are the object's.
  if (f.parent && f.me &&
      std::find(f.parent->properties.begin(), f.parent->properties.end(), key) != f.parent->properties.end())
    if (Value* p = f.me->Find(key)) return *p;
  auto it = names.locals.find(key);
  if (it != names.locals.end()) return it->second;
  if (!forWriting) Fail(at, "variable used before a value was given to it: " + name);
  return names.locals[key];
}

void Interpreter::Assign(const Expr& target, const Value& v, Frame& f) {
  switch (target.kind) {
    case Expr::kName: Variable(target.slot, target.name, f, target.at, true) = v; return;
    case Expr::kThe: {
      if (!target.items.empty()) {  // `set the locH of p to 5`
        const Value object = Eval(*target.items[0], f);
        const Value changed = SetProperty(object, target.name, v, target.at);
        if (std::holds_alternative<PointValue>(object) || std::holds_alternative<RectValue>(object))
          Assign(*target.items[0], changed, f);
        return;
      }
      if (const TheProperty* p = FindTheProperty(target.name)) {
        if (!p->set) Fail(target.at, "the " + target.name + " cannot be set");
        return p->set(*this, v, target.at);
      }
      auto host = hostProperties_.find(target.name);
      if (host == hostProperties_.end() || !host->second.set) Fail(target.at, "the " + target.name + " cannot be set");
      host->second.set(*this, v, target.at);
      return;
    }
    case Expr::kProperty: {
      const Value object = Eval(*target.items[0], f);
      const Value changed = SetProperty(object, target.name, v, target.at);
      // Points and rects are values: the changed copy goes back where the
      // original came from.
      if (std::holds_alternative<PointValue>(object) || std::holds_alternative<RectValue>(object))
        Assign(*target.items[0], changed, f);
      return;
    }
    case Expr::kIndex: SetIndex(Eval(*target.items[0], f), Eval(*target.items[1], f), v, target.at); return;
    default: Fail(target.at, "this cannot be assigned to");
  }
}

// `s = s & x`, `s = s && x` and `put x after s` for a local s of a
// handler: the text appended where it is when nothing else holds it, so
// building a text a piece at a time costs what the pieces do. False,
// nothing done, where the general path is to run (s a global or property,
// no text yet, the message window). A local cannot change while x is
// worked out, so taking s after x answers as taking it first would.
bool Interpreter::Append(int slot, const Expr& more, bool withSpace, const Where& at, Frame& f) {
  if (slot < 0 || !f.handler) return false;
  const Slot& target = f.slots[size_t(slot)];
  if (target.global || target.property || !target.set || !AsString(target.value)) return false;
  return AppendValue(slot, Eval(more, f), withSpace ? "&&" : "&", at, f);
}

// what: the operator (&, && or put); && puts a space between.
bool Interpreter::AppendValue(int slot, const Value& more, const char* what, const Where& at, Frame& f) {
  const bool withSpace = what[0] == '&' && what[1] == '&';
  if (slot < 0 || !f.handler) return false;
  Slot& target = f.slots[size_t(slot)];
  if (target.global || target.property || !target.set || !AsString(target.value)) return false;
  const std::string tail = Text(more);
  const std::string& now = *AsString(target.value);
  const size_t size = now.size() + tail.size() + (withSpace ? 1 : 0);
  if (size > kLongestString) Fail(at, std::string("text too long for ") + what);
  if (std::string* text = host::UniqueString(target.value)) {
    if (withSpace) *text += ' ';
    *text += tail;
    Charge(tail.size());
  } else {
    std::string joined;
    joined.reserve(size);
    joined.append(now).append(withSpace ? " " : "").append(tail);
    Charge(size);
    target.value = host::MakeString(std::move(joined));
  }
  return true;
}

// ---------------------------------------------------------------- expressions

Value Interpreter::Symbol(const std::string& name) { return host::Symbol{host_.symbols().Intern(name)}; }

std::shared_ptr<host::XtraLibrary> Interpreter::FindXtra(const std::string& name) {
  for (auto& x : xtras_)
    if (FoldCase(x->name()) == FoldCase(name)) return x;
  return nullptr;
}

Value Interpreter::Eval(const Expr& e, Frame& f) {
  const Depth depth(*this, e.at);
  switch (e.kind) {
    case Expr::kLiteral: return e.value;
    case Expr::kName: {
      // A variable with a value: found by its slot in a handler.
      if (e.slot >= 0 && f.handler) {
        const Slot& slot = f.slots[size_t(e.slot)];
        if (slot.global) return *slot.global;
        if (slot.set && !slot.property) {
          if (const int32_t* n = std::get_if<int32_t>(&slot.value)) return *n;  // no variant copy for a number
          return slot.value;
        }
        if (slot.property) return Variable(e.slot, e.name, f, e.at, false);
        return Unset(e, f);
      }
      const std::string key = FoldCase(e.name);
      if (!f.names || (!f.names->globals.count(key) && !f.names->locals.count(key))) {
        if (const Value* constant = Constant(key)) return *constant;
        if (HasHandler(key) || FindBuiltin(key) || hostBuiltins_.count(key))
          return EvalCall(e, f);  // a call without arguments
      }
      if (valueOnly_) Fail(e.at, "value() reads no variables: " + e.name);
      return Variable(-1, e.name, f, e.at, false);
    }
    case Expr::kThe: return e.items.empty() ? EvalThe(e) : EvalTheOf(e, f);
    case Expr::kList: {
      std::vector<Value> items;
      for (const ExprPtr& item : e.items) items.push_back(Eval(*item, f));
      return host::MakeList(std::move(items));
    }
    case Expr::kPropList: {
      Value v = host::MakePropList();
      for (size_t i = 0; i + 1 < e.items.size(); i += 2)
        AsPropList(v)->items.emplace_back(Eval(*e.items[i], f), Eval(*e.items[i + 1], f));
      return v;
    }
    case Expr::kUnary: {
      const Value v = Eval(*e.items[0], f);
      if (e.op == Op::kNot) return int32_t(!Truthy(v));
      return Arithmetic(Op::kSubtract, int32_t(0), v, e.at);
    }
    case Expr::kBinary: {
      if (e.op == Op::kAnd) return int32_t(Truthy(Eval(*e.items[0], f)) && Truthy(Eval(*e.items[1], f)));
      if (e.op == Op::kOr) return int32_t(Truthy(Eval(*e.items[0], f)) || Truthy(Eval(*e.items[1], f)));
      if (int32_t n; IntegerShaped(e) && IntegerOf(e, f, &n)) return n;
      const Value a = Eval(*e.items[0], f), b = Eval(*e.items[1], f);
      if (const int32_t* x = std::get_if<int32_t>(&a))
        if (const int32_t* y = std::get_if<int32_t>(&b))
          if (int32_t out; Integers(e.op, *x, *y, &out)) return out;
      switch (e.op) {
        case Op::kConcat:
        case Op::kConcatWithSpace: {
          const std::string x = Text(a), y = Text(b);
          if (x.size() + y.size() > kLongestString) Fail(e.at, std::string("text too long for ") + OpText(e.op));
          Charge(x.size() + y.size());
          return host::MakeString(e.op == Op::kConcat ? x + y : x + " " + y);
        }
        case Op::kContains:
        case Op::kStarts: return TextTest(e.op, a, b);
        case Op::kEqual: return int32_t(Equal(a, b));
        case Op::kNotEqual: return int32_t(!Equal(a, b));
        case Op::kLess:
        case Op::kLessOrEqual:
        case Op::kGreater:
        case Op::kGreaterOrEqual: return int32_t(Ordered(e.op, a, b, e.at, 0));
        default: return Arithmetic(e.op, a, b, e.at);
      }
    }
    case Expr::kCall: return EvalCall(e, f);
    case Expr::kMethod: return EvalMethod(e, f);
    case Expr::kProperty: return GetProperty(Eval(*e.items[0], f), e.name, e.at);
    case Expr::kIndex: return GetIndex(Eval(*e.items[0], f), Eval(*e.items[1], f), e.at);
    case Expr::kChunk:
    case Expr::kChunkCount: return EvalChunk(e, f);
  }
  return Value{};
}

// A name of a handler's that holds no value (yet): a constant, a call
// without arguments, or an error. Kept out of Eval, whose frame each
// nested expression takes once more.
Value Interpreter::Unset(const Expr& e, Frame& f) {
  if (const Value* constant = Constant(e.folded)) return *constant;
  if (HasHandler(e.folded) || FindBuiltin(e.folded) || hostBuiltins_.count(e.folded)) return EvalCall(e, f);
  if (valueOnly_) Fail(e.at, "value() reads no variables: " + e.name);
  return Variable(e.slot, e.name, f, e.at, false);  // fails: no value yet
}

// TRUE, FALSE, VOID, EMPTY, PI, QUOTE, SPACE, RETURN and TAB, by folded
// name; null for any other name.
const Value* Interpreter::Constant(const std::string& folded) {
  static const std::pair<const char*, Value> kConstants[] = {
      {"true", int32_t(1)},
      {"false", int32_t(0)},
      {"void", Value{}},
      {"empty", host::MakeString("")},
      {"pi", 3.14159265358979323846},
      {"quote", host::MakeString("\"")},
      {"space", host::MakeString(" ")},
      {"return", host::MakeString("\r")},
      {"tab", host::MakeString("\t")},
  };
  for (const auto& [name, value] : kConstants)
    if (folded == name) return &value;
  return nullptr;
}

// Two integers, the commonest operands, without Arithmetic's lists and
// conversions: false where that is needed (a division by zero's error).
bool Interpreter::Integers(Op op, int64_t x, int64_t y, int32_t* out) {
  switch (op) {
    case Op::kAdd: *out = host::Wrap32(x + y); return true;
    case Op::kSubtract: *out = host::Wrap32(x - y); return true;
    case Op::kMultiply: *out = host::Wrap32(x * y); return true;
    case Op::kDivide:
      if (y == 0) return false;
      *out = host::Wrap32(x / y);
      return true;
    case Op::kMod:
      if (y == 0) return false;
      *out = host::Wrap32(x % y);
      return true;
    case Op::kEqual: *out = x == y; return true;
    case Op::kNotEqual: *out = x != y; return true;
    case Op::kLess: *out = x < y; return true;
    case Op::kLessOrEqual: *out = x <= y; return true;
    case Op::kGreater: *out = x > y; return true;
    case Op::kGreaterOrEqual: *out = x >= y; return true;
    default: return false;
  }
}

// Whether an expression is integer literals, a handler's names and
// arithmetic or comparisons of them, at most 32 deep: nothing in it can
// have an effect, so it may be tried on integers first and, where a value
// is no integer, worked out again the general way.
bool Interpreter::IntegerShaped(const Expr& e, int depth) {
  if (e.integerShaped >= 0) return e.integerShaped;
  bool shaped = false;
  if (depth < 32) switch (e.kind) {
      case Expr::kLiteral: shaped = std::holds_alternative<int32_t>(e.value); break;
      case Expr::kName: shaped = e.slot >= 0; break;
      case Expr::kIndex:  // l[i] of a list in a variable
        shaped = e.items[0]->kind == Expr::kName && e.items[0]->slot >= 0 && IntegerShaped(*e.items[1], depth + 1);
        break;
      case Expr::kUnary: shaped = e.op == Op::kNegate && IntegerShaped(*e.items[0], depth + 1); break;
      case Expr::kBinary:
        shaped = e.op != Op::kAnd && e.op != Op::kOr && e.op != Op::kConcat && e.op != Op::kConcatWithSpace &&
                 e.op != Op::kContains && e.op != Op::kStarts && IntegerShaped(*e.items[0], depth + 1) &&
                 IntegerShaped(*e.items[1], depth + 1);
        break;
      default: break;
    }
  e.integerShaped = shaped;
  return shaped;
}

// An integer-shaped expression worked out on integers alone; false, with
// nothing done, where a value is not an integer (or a name has none, or a
// division is by zero).
bool Interpreter::IntegerOf(const Expr& e, Frame& f, int32_t* out) {
  switch (e.kind) {
    case Expr::kLiteral: *out = std::get<int32_t>(e.value); return true;
    case Expr::kName: {
      if (!f.handler) return false;
      const Slot& slot = f.slots[size_t(e.slot)];
      const Value* v = slot.global ? slot.global : slot.set && !slot.property ? &slot.value : nullptr;
      const int32_t* n = v ? std::get_if<int32_t>(v) : nullptr;
      if (!n) return false;
      *out = *n;
      return true;
    }
    case Expr::kIndex: {
      const Slot& slot = f.slots[size_t(e.items[0]->slot)];
      const Value* v = slot.global ? slot.global : slot.set && !slot.property ? &slot.value : nullptr;
      List* l = v ? AsList(*v) : nullptr;
      int32_t i;
      if (!l || !IntegerOf(*e.items[1], f, &i) || i < 1 || size_t(i) > l->items.size()) return false;
      const int32_t* n = std::get_if<int32_t>(&l->items[size_t(i) - 1]);
      if (!n) return false;
      *out = *n;
      return true;
    }
    case Expr::kUnary: {
      int32_t x;
      if (!IntegerOf(*e.items[0], f, &x)) return false;
      *out = host::Wrap32(-int64_t(x));
      return true;
    }
    case Expr::kBinary: {
      int32_t x, y;
      return IntegerOf(*e.items[0], f, &x) && IntegerOf(*e.items[1], f, &y) && Integers(e.op, x, y, out);
    }
    default: return false;
  }
}

// Kept out of Eval, whose frame each nested expression takes once more.
Value Interpreter::TextTest(Op op, const Value& a, const Value& b) {
  const std::string x = FoldCase(Text(a)), y = FoldCase(Text(b));
  Charge(x.size() + y.size());
  // rfind from position 0 can match at the start alone, so it tests the prefix without searching
  // the rest. An empty y is contained in, and starts, any text.
  return int32_t(op == Op::kContains ? x.find(y) != std::string::npos : x.rfind(y, 0) == 0);
}

// A chunk of a text is found from where the last search of the same text
// (the same string, kept here), kind and delimiter stopped, when it does
// not come before it: reading a text line by line walks it once.
Value Interpreter::EvalChunk(const Expr& e, Frame& f) {
  const Value whole = Eval(*e.items[e.kind == Expr::kChunk ? 2 : 0], f);
  std::string formatted;
  const std::string* text = AsString(whole);
  if (!text) text = &(formatted = Text(whole));
  ChunkKind kind;
  ChunkOf(e.name, &kind);
  if (e.kind == Expr::kChunkCount) {
    Charge(text->size());
    return int32_t(std::min<int64_t>(CountChunks(*text, kind, itemDelimiter_), INT32_MAX));
  }
  const ChunkSpec spec = ChunkAt(e, *text, f);
  ChunkCursor scratch;
  ChunkCursor* cursor = &scratch;
  if (auto* held = std::get_if<std::shared_ptr<const std::string>>(&whole)) {
    if (chunkCursor_.text != *held || chunkCursor_.kind != kind || chunkCursor_.delimiter != itemDelimiter_)
      chunkCursor_ = {*held, kind, itemDelimiter_, ChunkCursor{}};
    cursor = &chunkCursor_.cursor;
  }
  const size_t from = cursor->at;
  size_t begin = 0, end = 0;
  if (!FindChunk(*text, spec, itemDelimiter_, &begin, &end, cursor)) {
    Charge(text->size() - std::min(from, text->size()));
    return host::MakeString("");
  }
  Charge(end > from ? end - from : end);
  return host::MakeString(text->substr(begin, end - begin));
}

// The chunk an expression names within the text it is taken of: its
// numbers worked out, `the last` counted in that text.
ChunkSpec Interpreter::ChunkAt(const Expr& e, const std::string& text, Frame& f) {
  ChunkSpec spec{};
  ChunkOf(e.name, &spec.kind);
  if (!e.items[0]) {
    spec.first = spec.last = CountChunks(text, spec.kind, itemDelimiter_);
    return spec;
  }
  spec.first = ChunkNumber(Eval(*e.items[0], f), e.items[0]->at);
  spec.last = e.items[1] ? ChunkNumber(Eval(*e.items[1], f), e.items[1]->at) : spec.first;
  return spec;
}

// A chunk's number: a float is cut to its whole part (`char 5.5` is char
// 5), as Director does, where other integers round.
int64_t Interpreter::ChunkNumber(const Value& v, const Where& at) {
  if (auto* d = host::AsFloat(v); d && std::isfinite(*d))
    return int64_t(std::clamp(std::trunc(*d), double(INT32_MIN), double(INT32_MAX)));
  return IntegerArg(v, at);
}

// The text with a chunk changed, the chunks nested within each other from
// the outermost (specs.back()) in: change(text, spec) makes the innermost.
std::string Interpreter::ChangeChunk(const std::string& text, const std::vector<const Expr*>& chain, size_t at,
                                     Frame& f, const std::function<std::string(const std::string&, const ChunkSpec&)>& change) {
  // Take char 1 of item 2 of "ab,cd" with "x" put into it. The chain is char, item, and the work
  // starts at the item: bytes 3 to 5, "cd". One level in, at is 0 and change makes "xd" of it.
  // Joined with what lies around it, that gives "ab,xd".
  const Expr& e = *chain[at];
  const ChunkSpec spec = ChunkAt(e, text, f);
  if (at == 0) return change(text, spec);
  size_t begin = 0, end = 0;
  std::string whole = text;
  if (!FindChunk(whole, spec, itemDelimiter_, &begin, &end)) {
    // The outer chunk is made (empty) first, then the inner one in it.
    whole = PutChunk(whole, spec, itemDelimiter_, "", Placement::kInto);
    // An empty put makes items and lines but no chars or words, so the second search can fail as
    // well. The inner chunk is then worked out in an empty text at the end.
    if (!FindChunk(whole, spec, itemDelimiter_, &begin, &end)) begin = end = whole.size();
  }
  const std::string inner = ChangeChunk(whole.substr(begin, end - begin), chain, at - 1, f, change);
  return whole.substr(0, begin) + inner + whole.substr(end);
}

// put/delete on a chunk of a variable (or property, or list item): the
// text worked out anew and assigned back.
void Interpreter::ChangeChunkOf(const Expr& target, Frame& f,
                                const std::function<std::string(const std::string&, const ChunkSpec&)>& change) {
  std::vector<const Expr*> chain;  // innermost first
  const Expr* root = &target;
  while (root->kind == Expr::kChunk) {
    chain.push_back(root);
    root = root->items[2].get();
  }
  const std::string text = Text(Eval(*root, f));
  std::string changed = ChangeChunk(text, chain, chain.size() - 1, f, change);
  if (changed.size() > kLongestString) Fail(target.at, "text too long for the chunk");
  Charge(changed.size());
  Assign(*root, host::MakeString(std::move(changed)), f);
}

static bool IsScriptObject(const Value& v) {
  auto* held = std::get_if<std::shared_ptr<host::HostObject>>(&v);
  return held && dynamic_cast<ScriptObject*>(held->get());
}

const std::string& Interpreter::Folded(const Expr& e) {
  if (e.folded.empty()) e.folded = FoldCase(e.name);
  return e.folded;
}

const Builtin* Interpreter::BuiltinOf(const Expr& e) {
  if (!e.builtinKnown) {
    e.builtin = FindBuiltin(Folded(e));
    e.builtinKnown = true;
  }
  return e.builtin;
}

// The movie's handler a call names, looked up again only when the
// handlers have changed since.
const Handler* Interpreter::HandlerOf(const Expr& e) {
  if (e.handlerVersion != handlersVersion_) {
    auto it = handlers_.find(Folded(e));
    e.handler = it == handlers_.end() ? nullptr : it->second;
    e.handlerVersion = handlersVersion_;
  }
  return e.handler;
}

// A call's arguments, in a vector an earlier call has given back (none
// is made anew once calls nest as deep as they go).
struct Interpreter::Arguments {
  Interpreter& in;
  std::vector<Value> values;
  explicit Arguments(Interpreter& interpreter) : in(interpreter) {
    if (!in.spareArguments_.empty()) {
      values = std::move(in.spareArguments_.back());
      in.spareArguments_.pop_back();
    }
  }
  ~Arguments() {
    values.clear();
    const host::memory::Unrefused unrefused;  // a destructor may not throw
    if (in.spareArguments_.size() < kDeepestCall) in.spareArguments_.push_back(std::move(values));
  }
};

// `append l, x` and the other list built-ins on a list in a local: the
// list is lent to the built-in for the call and given back, not copied
// (its count of holders, shared between threads, is left alone). Null
// where the call is not such a one.
Value* Interpreter::LentList(const Expr& e, Frame& f) {
  if (!f.handler || e.items.empty() || e.items[0]->kind != Expr::kName || e.items[0]->slot < 0 || valueOnly_)
    return nullptr;
  const Builtin* builtin = BuiltinOf(e);
  if (!builtin || !(builtin->traits & Builtin::kForLists)) return nullptr;
  Slot& slot = f.slots[size_t(e.items[0]->slot)];
  return !slot.global && !slot.property && slot.set && AsList(slot.value) ? &slot.value : nullptr;
}

Value Interpreter::EvalCall(const Expr& e, Frame& f) {
  Arguments held(*this);
  std::vector<Value>& args = held.values;
  if (Value* list = LentList(e, f)) {
    // The other arguments first, as they come, then the list.
    args.emplace_back();
    for (size_t i = 1; i < e.items.size(); ++i) args.push_back(Eval(*e.items[i], f));
    args[0] = std::move(*list);
    struct GiveBack {
      Value& to;
      Value& from;
      ~GiveBack() { to = std::move(from); }
    } giveBack{*list, args[0]};
    const Calling calling(*this, e.name, args);
    return BuiltinOf(e)->run(*this, args, e.at);
  }
  const Builtin* builtin = BuiltinOf(e);
  // A movie handler's call: the arguments worked out straight into its
  // parameters, unless the first turns out to be an object (whose own
  // handler comes first).
  // (Only where each argument has a parameter of its own: parameters
  // are slots 0, 1, ... when no name is given twice.)
  const Handler* handler = valueOnly_ || (builtin && (builtin->traits & Builtin::kForLists)) ? nullptr : HandlerOf(e);
  const size_t params = handler ? handler->paramSlots.size() : 0;
  if (handler && stack_.size() < kDeepestCall && e.items.size() <= params &&
      (params == 0 || handler->paramSlots.back() == int(params) - 1)) {
    Frame callee;
    Enter(callee, *handler, nullptr, nullptr);
    for (size_t i = 0; i < e.items.size(); ++i) callee.slots[i].value = Eval(*e.items[i], f);
    if (e.items.empty() || !IsScriptObject(callee.slots[0].value)) {
      for (size_t i = 0; i < params; ++i) callee.slots[i].set = true;
      return Run(callee);
    }
    // An object first: the arguments go the general way below.
    for (size_t i = 0; i < e.items.size(); ++i) args.push_back(std::move(callee.slots[i].value));
  } else {
    for (const ExprPtr& a : e.items) args.push_back(Eval(*a, f));
  }
  const std::string& key = Folded(e);
  if (valueOnly_) {
    if (!builtin || !(builtin->traits & Builtin::kPure)) Fail(e.at, "value() calls no handler: " + e.name);
    const Calling calling(*this, e.name, args);
    return builtin->run(*this, args, e.at);
  }
  // count(list) and the like are the built-in's even where the movie has
  // a handler of that name, which then answers only for other values.
  if (builtin && (builtin->traits & Builtin::kForLists) && !args.empty() &&
      (AsList(args[0]) || AsPropList(args[0]) || std::holds_alternative<PointValue>(args[0]) ||
       std::holds_alternative<RectValue>(args[0]))) {
    const Calling calling(*this, e.name, args);
    return builtin->run(*this, args, e.at);
  }
  // name(obj, args): the handler of the object's script first.
  if (!args.empty() && IsScriptObject(args[0])) {
    const std::vector<Value> rest(args.begin() + 1, args.end());
    if (Value result; CallObjectHandler(args[0], key, rest, e.at, &result)) return result;
  }
  if (const Handler* handler = HandlerOf(e)) return InvokeTaking(*handler, args, e.at);
  const Calling calling(*this, e.name, args);
  if (builtin) return builtin->run(*this, args, e.at);
  if (auto host = hostBuiltins_.find(key); host != hostBuiltins_.end()) return host->second(*this, args, e.at);
  // Method(object, args): a method of the object given first.
  if (!args.empty())
    if (auto* object = std::get_if<std::shared_ptr<host::HostObject>>(&args[0])) {
      const std::vector<Value> rest(args.begin() + 1, args.end());
      if (auto* instance = dynamic_cast<host::XtraInstance*>(object->get()))
        return CallXtraMethod(*instance, e.name, rest, e.at);
      Value result;
      if (CallOwnMethod(**object, key, rest, e.at, &result)) return result;
    }
  Fail(e.at, "handler not defined: " + e.name + SuggestHandler(e.name));
}

// "; did you mean trackColors?" for a handler name one or two edits from
// one the movie has, a built-in or one the host adds; "" otherwise.
std::string Interpreter::SuggestHandler(const std::string& name) const {
  std::vector<std::string> names;
  // The handler's own name is offered, not the folded key, so the message spells it as the script
  // does.
  for (const auto& [key, handler] : handlers_) names.push_back(handler->name);
  for (const std::string& b : BuiltinNames()) names.push_back(b);
  for (const auto& [key, run] : hostBuiltins_) names.push_back(key);
  const std::string best = host::Nearest(name, names);
  return best.empty() ? "" : "; did you mean " + best + "?";
}

Value Interpreter::EvalMethod(const Expr& e, Frame& f) {
  const Value object = Eval(*e.items[0], f);
  std::vector<Value> args;
  for (size_t i = 1; i < e.items.size(); ++i) args.push_back(Eval(*e.items[i], f));
  if (valueOnly_) {  // [1, 2].count(): a pure built-in with the value first
    const Builtin* b = FindBuiltin(FoldCase(e.name));
    if (!b || !(b->traits & Builtin::kPure) || std::get_if<std::shared_ptr<host::HostObject>>(&object))
      Fail(e.at, "value() calls no method: " + e.name);
    args.insert(args.begin(), object);
    const Calling calling(*this, e.name, args);
    return b->run(*this, args, e.at);
  }
  if (Value result; CallObjectHandler(object, e.name, args, e.at, &result)) return result;
  if (auto* held = std::get_if<std::shared_ptr<host::HostObject>>(&object)) {
    if (auto* instance = dynamic_cast<host::XtraInstance*>(held->get()))
      return CallXtraMethod(*instance, e.name, args, e.at);
    if (auto* ref = dynamic_cast<ScriptRef*>(held->get()); ref && FoldCase(e.name) == "new")
      return NewObject(ref->script, args, e.at);
    if (auto* xtra = dynamic_cast<XtraRef*>(held->get()); xtra && FoldCase(e.name) == "new") {
      std::vector<Value> withXtra{object};
      return FindBuiltin("new")->run(*this, withXtra, e.at);
    }
    Value result;
    if (CallOwnMethod(**held, FoldCase(e.name), args, e.at, &result)) return result;
  }
  // list.append(x) and friends: the built-in with the object first.
  if (const Builtin* b = FindBuiltin(FoldCase(e.name))) {
    args.insert(args.begin(), object);
    const Calling calling(*this, e.name, args);
    return b->run(*this, args, e.at);
  }
  if (auto host = hostBuiltins_.find(FoldCase(e.name)); host != hostBuiltins_.end()) {
    args.insert(args.begin(), object);
    const Calling calling(*this, e.name, args);
    return host->second(*this, args, e.at);
  }
  Fail(e.at, "no method " + e.name + " for " + host_.Format(object));
}

// Asks a host object to run a method of its own. False means it has none of that name and the
// caller may look further; a method that was found but refused is an error with the object's
// reason.
bool Interpreter::CallOwnMethod(host::HostObject& object, const std::string& name, const std::vector<Value>& args,
                                const Where& at, Value* result) {
  host::Answer out;
  std::string why;
  switch (object.Method(name, host::Arguments{args}, &out, &why)) {
    case host::HostObject::Called::kNone: return false;
    // Fail throws, so a refused call does not run on into the case below.
    case host::HostObject::Called::kRefused: Fail(at, why);
    case host::HostObject::Called::kDone: break;
  }
  *result = std::move(out.value);
  return true;
}

Value Interpreter::CallXtraMethod(host::XtraInstance& object, const std::string& method,
                                  const std::vector<Value>& args, const Where& at) {
  Value result;
  if (!object.Call(method, args, &result)) {
    std::vector<std::string> names;
    for (const host::MethodInfo& m : object.library().methods()) names.push_back(m.name);
    const std::string best = host::Nearest(method, names);
    Fail(at, "the xtra " + object.library().name() + " has no method " + method +
                 (best.empty() ? "" : "; did you mean " + best + "?"));
  }
  if (xtraCallWatcher_)
    xtraCallWatcher_(object, method, args, result, stack_.empty() ? std::string() : *stack_.back()->file, at);
  return result;
}

// `the name of v`: the built-in or handler of that name called with v
// (`the sqrt of 9`), else v's property (`the locH of p`).
Value Interpreter::EvalTheOf(const Expr& e, Frame& f) {
  const std::string key = FoldCase(e.name);
  if (valueOnly_ && !FindBuiltin(key)) Fail(e.at, "value() reads no property: the " + e.name + " of");
  if (HasHandler(key) || FindBuiltin(key) || hostBuiltins_.count(key)) {
    std::vector<Value> args{Eval(*e.items[0], f)};
    const Builtin* b = FindBuiltin(key);
    if (valueOnly_ && !(b->traits & Builtin::kPure)) Fail(e.at, "value() calls no handler: " + e.name);
    auto handler = handlers_.find(key);
    if (handler != handlers_.end() && !valueOnly_) return Invoke(*handler->second, args, e.at);
    const Calling calling(*this, e.name, args);
    if (b) return b->run(*this, args, e.at);
    return hostBuiltins_.at(key)(*this, args, e.at);
  }
  return GetProperty(Eval(*e.items[0], f), e.name, e.at);
}

Value Interpreter::EvalThe(const Expr& e) {
  // value() reads the language's own properties, none of the movie's, and
  // no list of the movie's objects.
  if (valueOnly_ && (!FindTheProperty(e.name) || e.name == "actorlist"))
    Fail(e.at, "value() reads no property: the " + e.name);
  if (const TheProperty* p = FindTheProperty(e.name)) return p->get(*this, e.at);
  auto host = hostProperties_.find(e.name);
  if (host == hostProperties_.end()) Fail(e.at, "unknown property: the " + e.name);
  return host->second.get(*this, e.at);
}

// ---------------------------------------------------------------- properties and indexing

Value Interpreter::GetProperty(const Value& object, const std::string& name, const Where& at) {
  const std::string p = FoldCase(name);
  if (valueOnly_ && std::get_if<std::shared_ptr<host::HostObject>>(&object))
    Fail(at, "value() reads no property of an object: " + name);
  if (auto* pt = std::get_if<PointValue>(&object)) {
    if (p == "loch") return pt->x;
    if (p == "locv") return pt->y;
  } else if (auto* r = std::get_if<RectValue>(&object)) {
    if (p == "left") return r->left;
    if (p == "top") return r->top;
    if (p == "right") return r->right;
    if (p == "bottom") return r->bottom;
    if (p == "width") return host::Wrap32(int64_t(r->right) - r->left);
    if (p == "height") return host::Wrap32(int64_t(r->bottom) - r->top);
  } else if (List* l = AsList(object)) {
    if (p == "count") return int32_t(l->items.size());
  } else if (PropList* pl = AsPropList(object)) {
    if (p == "count") return int32_t(pl->items.size());
    for (auto& [k, v] : pl->items)
      if (auto* s = std::get_if<host::Symbol>(&k); s && host_.symbols().Same(s->id, name)) return v;
  } else if (const std::string* s = AsString(object)) {
    if (p == "length") return int32_t(s->size());
  } else if (auto* held = std::get_if<std::shared_ptr<host::HostObject>>(&object)) {
    if (host::Answer answer; *held && (*held)->Property(p, &answer)) return answer.value;
  }
  Fail(at, "no property " + name + " for " + host_.Format(object));
}

// Returns the value as it is after the change. For a point or a rect that is a new copy, which
// Assign must store; for the others it is the object given, changed in place.
Value Interpreter::SetProperty(const Value& object, const std::string& name, const Value& v, const Where& at) {
  const std::string p = FoldCase(name);
  if (auto* pt = std::get_if<PointValue>(&object)) {
    PointValue changed = *pt;
    if (p == "loch") changed.x = IntegerArg(v, at);
    else if (p == "locv") changed.y = IntegerArg(v, at);
    else Fail(at, "no property " + name + " to set for a point");
    return changed;
  }
  if (auto* r = std::get_if<RectValue>(&object)) {
    // Setting a size keeps the left or top edge and moves the opposite one: with left at 10, a
    // width of 5 puts right at 15.
    RectValue c = *r;
    const int32_t n = IntegerArg(v, at);
    if (p == "left") c.left = n;
    else if (p == "top") c.top = n;
    else if (p == "right") c.right = n;
    else if (p == "bottom") c.bottom = n;
    else if (p == "width") c.right = host::Wrap32(int64_t(c.left) + n);
    else if (p == "height") c.bottom = host::Wrap32(int64_t(c.top) + n);
    else Fail(at, "no property " + name + " to set for a rect");
    return c;
  }
  if (PropList* pl = AsPropList(object)) {
    for (auto& [k, val] : pl->items)
      if (auto* s = std::get_if<host::Symbol>(&k); s && host_.symbols().Same(s->id, name)) {
        val = v;
        return object;
      }
    // A property list takes a new name by adding an entry with that symbol as key, while points,
    // rects and unknown host properties give an error.
    pl->items.emplace_back(Symbol(name), v);
    return object;
  }
  if (auto* held = std::get_if<std::shared_ptr<host::HostObject>>(&object); held && *held) {
    std::string why;
    switch ((*held)->SetProperty(p, host::Answer{v}, &why)) {
      case host::HostObject::Assigned::kDone:
        return object;
      case host::HostObject::Assigned::kRefused:
        Fail(at, why);
      case host::HostObject::Assigned::kNone:
        break;
    }
  }
  Fail(at, "no property " + name + " to set for " + host_.Format(object));
}

Value Interpreter::GetIndex(const Value& object, const Value& index, const Where& at) {
  if (List* l = AsList(object)) {
    const int32_t i = IntegerArg(index, at);
    // Indexes count from 1. Testing for less than 1 first matters, as a negative number turned
    // into size_t would become huge.
    if (i < 1 || size_t(i) > l->items.size())
      Fail(at, "index " + std::to_string(i) + " is outside the list of " + std::to_string(l->items.size()));
    return l->items[size_t(i) - 1];
  }
  if (PropList* pl = AsPropList(object)) {
    // An integer is a position in a property list and any other value is a key. In [#a: 7, #b: 8],
    // index 2 gives 8 and index #a gives 7. A position outside the list is an error; a missing key
    // gives void.
    if (auto* i = host::AsInteger(index)) {
      if (*i < 1 || size_t(*i) > pl->items.size()) Fail(at, "index " + std::to_string(*i) + " is outside the list");
      return pl->items[size_t(*i) - 1].second;
    }
    for (auto& [k, v] : pl->items)
      if (Equal(k, index)) return v;
    return Value{};
  }
  if (const std::string* s = AsString(object)) {
    const int32_t i = IntegerArg(index, at);
    // An index outside the text gives an empty text, where a list reports an error.
    if (i < 1 || size_t(i) > s->size()) return host::MakeString("");
    return host::MakeString(s->substr(size_t(i) - 1, 1));
  }
  Fail(at, "cannot index " + host_.Format(object));
}

// Changes a list or property list in place, so everything that shares the list sees it. Text
// cannot be changed by index.
void Interpreter::SetIndex(const Value& object, const Value& index, const Value& v, const Where& at) {
  if (List* l = AsList(object)) {
    const int32_t i = IntegerArg(index, at);
    if (i < 1) Fail(at, "index " + std::to_string(i) + " is outside the list");
    if (size_t(i) > l->items.size()) {
      // Setting index 4 of [5] to 9 gives [5, 0, 0, 9]. The bound keeps one mistaken index from
      // filling memory with zeros.
      if (i > 10000000) Fail(at, "index " + std::to_string(i) + " is too far past the end of the list");
      l->items.resize(size_t(i), int32_t(0));  // Lingo pads with zeros
    }
    l->items[size_t(i) - 1] = v;
    return;
  }
  if (PropList* pl = AsPropList(object)) {
    if (auto* i = host::AsInteger(index)) {
      if (*i < 1 || size_t(*i) > pl->items.size()) Fail(at, "index " + std::to_string(*i) + " is outside the list");
      pl->items[size_t(*i) - 1].second = v;
      return;
    }
    for (auto& [k, val] : pl->items)
      if (Equal(k, index)) {
        val = v;
        return;
      }
    // A key not found is added at the end, while a position outside the property list is an error.
    pl->items.emplace_back(index, v);
    return;
  }
  Fail(at, "cannot index " + host_.Format(object));
}

// ---------------------------------------------------------------- value()

namespace {

// The byte of the text at a line and column (both from 1) that the lexer
// gave; the text's size when it is past the end.
size_t ByteAt(std::string_view text, int line, int column) {
  size_t i = 0;
  for (int l = 1; l < line && i < text.size(); ++i)
    if (text[i] == '\n') ++l;
  return std::min(text.size(), i + size_t(std::max(column, 1) - 1));
}

// The length of the text before its brackets and parentheses nest past
// the 200 levels the parser reads (strings skipped); its whole size when
// they never do.
size_t DeepestReadable(std::string_view text) {
  int depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') inString = !inString;
    if (inString) continue;
    if ((c == '[' || c == '(') && ++depth > 200) return i;
    if (c == ']' || c == ')') --depth;
  }
  return text.size();
}

}  // namespace

// Where the text stops reading as Lingo, or what it holds cannot be worked
// out, the expression before that point is taken (`value("3*3[34]")` is
// 9); text that starts with none is VOID. Names, handlers, methods of
// objects and the movie's properties are never reached, so text from
// outside cannot run anything.
Value Interpreter::ValueOfText(const std::string& text) {
  // Past 200 levels of brackets nothing is read: the text is cut there
  // before it is read at all, so a long text of brackets takes no memory
  // for what would never be built.
  std::string rest = text.substr(0, DeepestReadable(text));
  for (;;) {
    size_t stop = std::string::npos;
    try {
      ExprPtr e = ParseExpression(rest, "value");
      const bool was = valueOnly_;
      valueOnly_ = true;
      try {
        Frame f;
        Value v = Eval(*e, f);
        valueOnly_ = was;
        return v;
      } catch (...) {
        valueOnly_ = was;
        throw;
      }
    } catch (const ParseError& err) {
      stop = ByteAt(rest, err.line, err.column);
    } catch (const LexError& err) {
      stop = ByteAt(rest, err.line, err.column);
    } catch (const ScriptError& err) {
      stop = ByteAt(rest, err.line, err.column);
    }
    // Each try reads less; where nothing is left before the point, none.
    if (stop == 0 || stop >= rest.size()) return Value{};
    rest.resize(stop);
  }
}

// ---------------------------------------------------------------- values

std::string Interpreter::Text(const Value& v) {
  if (const std::string* s = AsString(v)) return *s;
  if (auto* sym = std::get_if<host::Symbol>(&v)) return host_.symbols().Name(sym->id);
  if (host::IsVoid(v)) return "";
  std::string text = host_.Format(v);
  Charge(text.size());
  return text;
}

bool Interpreter::Truthy(const Value& v) { return host::IsTrue(v); }

bool Interpreter::NumberOf(const Value& v, Value* out) {
  if (host::AsInteger(v) || host::AsFloat(v)) {
    *out = v;
    return true;
  }
  const std::string* s = AsString(v);
  return s && ReadNumber(*s, out);
}

double Interpreter::Number(const Value& v, const Where& at) {
  Value n;
  if (!NumberOf(v, &n)) Fail(at, WrongArgument(v, "a number"));
  if (auto* i = host::AsInteger(n)) return *i;
  return *host::AsFloat(n);
}

int32_t Interpreter::IntegerArg(const Value& v, const Where& at) {
  int32_t n;
  if (!host::ToInteger(v, &n)) Fail(at, WrongArgument(v, "an integer"));
  return n;
}

// "oscSend's argument 2 must be an integer, not "9000"" when the value is
// an argument of the built-in being run (found by its place in the
// arguments), else "expected an integer, not ...".
std::string Interpreter::WrongArgument(const Value& v, const char* wanted) {
  const std::string shown = host_.Format(v);
  if (calling_.args && !calling_.args->empty() && &v >= calling_.args->data() &&
      &v < calling_.args->data() + calling_.args->size())
    return *calling_.name + "'s argument " + std::to_string(&v - calling_.args->data() + 1) + " must be " + wanted +
           ", not " + shown;
  return std::string("expected ") + wanted + ", not " + shown;
}

// Lists nest at most this deep in comparisons and arithmetic; deeper (a
// list that holds itself) compares by identity, or fails.
constexpr int kDeepestList = 100;

// Pairs of lists already taken as equal while comparing two values. A pair
// met again (a list that holds itself, or sublists shared many times) is not
// walked again: if it were unequal, the whole comparison is already false.
// That keeps comparing lists that share sublists linear rather than
// exponential.
struct Interpreter::Comparison {
  std::set<std::pair<const void*, const void*>> taken;
  bool exactCase = false;  // strings alike only with their case
};

bool Interpreter::Equal(const Value& a, const Value& b) {
  Comparison c;
  return Equal(a, b, c, 0);
}

bool Interpreter::Same(const Value& a, const Value& b) {
  Comparison c;
  c.exactCase = true;
  return Equal(a, b, c, 0);
}

bool Interpreter::Equal(const Value& a, const Value& b, Comparison& c, int depth) {
  if (depth > kDeepestList) return a == b;
  const bool an = host::AsInteger(a) || host::AsFloat(a), bn = host::AsInteger(b) || host::AsFloat(b);
  if (an && bn) {
    if (host::AsInteger(a) && host::AsInteger(b)) return *host::AsInteger(a) == *host::AsInteger(b);
    return Number(a, {}) == Number(b, {});
  }
  // A number and text that reads as one: `1 = "1"`, `1.5 = "1.5"`.
  if ((an && AsString(b)) || (bn && AsString(a))) {
    Value x, y;
    return NumberOf(a, &x) && NumberOf(b, &y) && Equal(x, y, c, depth);
  }
  if (AsString(a) && AsString(b)) return c.exactCase ? *AsString(a) == *AsString(b) : FoldCase(*AsString(a)) == FoldCase(*AsString(b));
  if (List* la = AsList(a)) {
    List* lb = AsList(b);
    if (!lb || la->items.size() != lb->items.size()) return false;
    if (la == lb || !c.taken.emplace(la, lb).second) return true;
    for (size_t i = 0; i < la->items.size(); ++i)
      if (!Equal(la->items[i], lb->items[i], c, depth + 1)) return false;
    return true;
  }
  if (auto* ha = std::get_if<std::shared_ptr<host::HostObject>>(&a))
    if (auto* hb = std::get_if<std::shared_ptr<host::HostObject>>(&b)) return *ha && *hb && (*ha)->Same(**hb);
  if (PropList* pa = AsPropList(a)) {
    PropList* pb = AsPropList(b);
    if (!pb || pa->items.size() != pb->items.size()) return false;
    if (pa == pb || !c.taken.emplace(pa, pb).second) return true;
    for (size_t i = 0; i < pa->items.size(); ++i)
      if (!Equal(pa->items[i].first, pb->items[i].first, c, depth + 1) ||
          !Equal(pa->items[i].second, pb->items[i].second, c, depth + 1))
        return false;
    return true;
  }
  return a == b;
}

// <, <=, > and >=. Two texts compare without regard to case; a number and
// a text that reads as a number compare as numbers, a number and any other
// text as texts (so "test" > 3000, "2/" < 20). Lists compare element by
// element over the shorter one, a list and a single value each element
// with it: the answer is TRUE when every pair holds.
bool Interpreter::Ordered(Op op, const Value& a, const Value& b, const Where& at, int depth) {
  if (depth > kDeepestList) Fail(at, std::string("lists nest too deeply for ") + OpText(op));
  auto items = [](const Value& v) -> std::vector<Value> {
    if (List* l = AsList(v)) return l->items;
    std::vector<Value> values;
    if (PropList* p = AsPropList(v))
      for (const auto& [k, item] : p->items) values.push_back(item);
    return values;
  };
  const bool la = AsList(a) || AsPropList(a), lb = AsList(b) || AsPropList(b);
  if (la || lb) {
    const std::vector<Value> ea = la ? items(a) : std::vector<Value>{}, eb = lb ? items(b) : std::vector<Value>{};
    const size_t n = la && lb ? std::min(ea.size(), eb.size()) : la ? ea.size() : eb.size();
    Charge(n);
    for (size_t i = 0; i < n; ++i)
      if (!Ordered(op, la ? ea[i] : a, lb ? eb[i] : b, at, depth + 1)) return false;
    return true;
  }
  int order = 0;
  Value x, y;
  const bool na = NumberOf(a, &x), nb = NumberOf(b, &y);
  const bool ta = AsString(a) != nullptr, tb = AsString(b) != nullptr;
  if ((ta && tb) || (ta && nb && !na) || (tb && na && !nb)) {
    const std::string p = FoldCase(Text(a)), q = FoldCase(Text(b));
    order = p < q ? -1 : p > q ? 1 : 0;
  } else if (na && nb) {
    const double dx = Number(x, at), dy = Number(y, at);
    order = dx < dy ? -1 : dx > dy ? 1 : 0;
  } else {
    Fail(at, "cannot compare " + host_.Format(a) + " " + OpText(op) + " " + host_.Format(b) + ": " +
                 host_.Format(na || ta ? b : a) + " is neither a number nor a text");
  }
  switch (op) {
    case Op::kLess: return order < 0;
    case Op::kLessOrEqual: return order <= 0;
    case Op::kGreater: return order > 0;
    default: return order >= 0;
  }
}

// Most elements one arithmetic expression may produce. Lists that share
// sublists can stand for far more elements than they hold (each level
// doubling them); past this the expression fails instead of filling memory.
constexpr size_t kMostElements = size_t(1) << 20;

Value Interpreter::Arithmetic(Op op, const Value& a, const Value& b, const Where& at) {
  // Shared by the whole recursion, so the limit holds for the expression as a whole and not for
  // each sublist.
  size_t work = 0;
  Value result = Arithmetic(op, a, b, at, work, 0);
  Charge(work);
  return result;
}

Value Interpreter::Arithmetic(Op op, const Value& a, const Value& b, const Where& at, size_t& work,
                              int depth) {
  if (depth > kDeepestList) Fail(at, std::string("lists nest too deeply for ") + OpText(op));
  if (++work > kMostElements) Fail(at, std::string("lists too large for ") + OpText(op));
  // Points, rects and lists: element by element, with a number or a value
  // of the same shape.
  auto elements = [&](const Value& v, std::vector<Value>* out) -> int {
    if (auto* p = std::get_if<PointValue>(&v)) return *out = {p->x, p->y}, 1;
    if (auto* r = std::get_if<RectValue>(&v)) return *out = {r->left, r->top, r->right, r->bottom}, 2;
    if (List* l = AsList(v)) return *out = l->items, 3;
    return 0;
  };
  std::vector<Value> ea, eb;
  const int ka = elements(a, &ea), kb = elements(b, &eb);
  if (ka || kb) {
    const int kind = ka ? ka : kb;
    // Two lists combine over the shorter; a point or rect only with its own size.
    const size_t n = ka == 3 && kb == 3 ? std::min(ea.size(), eb.size()) : ka ? ea.size() : eb.size();
    if (ka && kb && ea.size() != eb.size() && !(ka == 3 && kb == 3))
      Fail(at, "cannot combine " + host_.Format(a) + " and " + host_.Format(b));
    std::vector<Value> out;
    for (size_t i = 0; i < n; ++i) out.push_back(Arithmetic(op, ka ? ea[i] : a, kb ? eb[i] : b, at, work, depth + 1));
    if (kind == 3) return host::MakeList(std::move(out));
    std::vector<int32_t> ints;
    for (const Value& v : out) ints.push_back(IntegerArg(v, at));
    if (kind == 1) return PointValue{ints[0], ints[1]};
    return RectValue{ints[0], ints[1], ints[2], ints[3]};
  }
  Value na, nb;
  if (!NumberOf(a, &na) || !NumberOf(b, &nb))
    Fail(at, "cannot work out " + host_.Format(a) + " " + OpText(op) + " " + host_.Format(b) + ": " +
                 host_.Format(NumberOf(a, &na) ? b : a) + " is not a number");
  const int32_t* ia = host::AsInteger(na);
  const int32_t* ib = host::AsInteger(nb);
  if (ia && ib) {
    const int64_t x = *ia, y = *ib;
    switch (op) {
      case Op::kAdd: return host::Wrap32(x + y);
      case Op::kSubtract: return host::Wrap32(x - y);
      case Op::kMultiply: return host::Wrap32(x * y);
      case Op::kDivide:
        if (y == 0) Fail(at, "division by zero");
        return host::Wrap32(x / y);
      case Op::kMod:
        if (y == 0) Fail(at, "division by zero");
        return host::Wrap32(x % y);
      default: break;
    }
  }
  const double x = Number(na, at), y = Number(nb, at);
  switch (op) {
    case Op::kAdd: return x + y;
    case Op::kSubtract: return x - y;
    case Op::kMultiply: return x * y;
    case Op::kDivide:
      if (y == 0) Fail(at, "division by zero");
      return x / y;
    case Op::kMod:
      if (y == 0) Fail(at, "division by zero");
      return std::fmod(x, y);
    default: break;
  }
  Fail(at, std::string("unknown operator ") + OpText(op));
}

}  // namespace kelvora::lingo
