// The Lingo interpreter: runs handlers of parsed scripts over the host's
// values, so what an xtra returns is exactly what a script sees.
#pragma once

#include <csignal>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "player/host/host.h"
#include "player/host/xtras.h"
#include "player/lingo/ast.h"
#include "player/lingo/chunks.h"

namespace kelvora::lingo {

using host::Value;

struct ScriptError {
  std::string message;
  std::string file;
  int line = 0, column = 0;
  std::vector<std::string> stack;  // innermost handler first
  // The installation's fault rather than the script's: a part the movie
  // needs is not there (an xtra not loaded), which may yet be put right.
  bool missingPart = false;
};

// Ctrl-C: the running handler stops at its next statement.
struct Interrupted {};

// A parent script: a script file of its own, whose handlers its objects
// answer and whose `property` names each object holds.
struct ParentScript {
  std::string name;
  std::shared_ptr<const Script> script;
  std::map<std::string, const Handler*> handlers;  // by folded name
  std::vector<std::string> properties;  // folded, in declared order
  const Handler* Find(const std::string& folded) const {
    auto it = handlers.find(folded);
    return it == handlers.end() ? nullptr : it->second;
  }
};

// `script "name"`, as a value.
struct ScriptRef : host::HostObject {
  explicit ScriptRef(std::shared_ptr<const ParentScript> s) : script(std::move(s)) {}
  std::string Describe() const override { return "(script \"" + script->name + "\")"; }
  std::shared_ptr<const ParentScript> script;
};

// An object of a parent script: its properties, `ancestor` among them
// when the script declares it, where what the object lacks is looked for.
class ScriptObject final : public host::HostObject {
 public:
  explicit ScriptObject(std::shared_ptr<const ParentScript> s);
  ~ScriptObject() override;
  std::string Describe() const override;
  void GiveUpValues(host::ValueStack& into) override;
  bool Property(const std::string& name, host::Answer* out) override;
  Assigned SetProperty(const std::string& name, const host::Answer& to, std::string* why) override;
  // The property of that folded name here or in an ancestor; null if none.
  Value* Find(const std::string& folded, int depth = 0);
  // The handler of that folded name in the script or an ancestor's.
  const Handler* HandlerFor(const std::string& folded, const ParentScript** in, int depth = 0);
  const ParentScript& script() const { return *script_; }

 private:
  ScriptObject* Ancestor();
  std::shared_ptr<const ParentScript> script_;
  std::vector<std::pair<std::string, Value>> properties_;  // folded name, value
};

// A reference a script holds to an xtra.
struct XtraRef : host::HostObject {
  explicit XtraRef(std::shared_ptr<host::XtraLibrary> l) : library(std::move(l)) {}
  std::string Describe() const override { return "<Xtra \"" + library->name() + "\">"; }
  std::shared_ptr<host::XtraLibrary> library;
};

class Interpreter {
 public:
  Interpreter(host::Host& host, std::vector<std::shared_ptr<host::XtraLibrary>> xtras);
  ~Interpreter();

  // Adds the script's handlers; a later handler of the same name replaces
  // an earlier one.
  void Load(std::shared_ptr<const Script> script);
  // A parent script, found by `script "name"` (without regard to case).
  void AddParentScript(const std::string& name, std::shared_ptr<const Script> script);
  std::shared_ptr<const ParentScript> FindParentScript(const std::string& name) const;
  // new(script "name", args): the object, after its script's `on new me,
  // args` (whose answer it is, unless that is VOID).
  Value NewObject(const std::shared_ptr<const ParentScript>& script, const std::vector<Value>& args, const Where& at);
  // stepFrame to every object of `the actorList`, once a frame.
  void StepActors();
  Value& actorList() { return actorList_; }
  bool HasHandler(const std::string& name) const;
  // A built-in the host adds (OSC output, say): called by its name like
  // Lingo's own, which it may not shadow.
  using HostBuiltin = std::function<Value(Interpreter& in, std::vector<Value>& args, const Where& at)>;
  void AddBuiltin(const std::string& name, HostBuiltin run);
  // An xtra the host provides itself (FileIO): `xtra "name"` gives the
  // object, which makes its instances as its own method new.
  void AddHostXtra(const std::string& name, Value xtra);
  // A `the` property the host adds (the mouseLoc, the stage): how a script
  // reads it and, when set is given, sets it. The language's own come first.
  struct HostProperty {
    std::function<Value(Interpreter& in, const Where& at)> get;
    std::function<void(Interpreter& in, const Value& v, const Where& at)> set;
  };
  void AddTheProperty(const std::string& name, HostProperty property);
  // Told of every call of an xtra object's method once it has answered,
  // with the file and place of the call (for --warn).
  using XtraCallWatcher = std::function<void(host::XtraInstance& object, const std::string& method,
                                             const std::vector<Value>& args, const Value& result,
                                             const std::string& file, const Where& at)>;
  void WatchXtraCalls(XtraCallWatcher watcher) { xtraCallWatcher_ = std::move(watcher); }
  const Value* HostXtra(const std::string& name) const;
  // Runs a handler; throws ScriptError or Interrupted.
  Value CallHandler(const std::string& name, const std::vector<Value>& args);
  // Runs statements in the message window's frame, whose variables last
  // from one call to the next.
  void RunTopLevel(const Block& block, const std::string& file);

  // Where `put` goes (stdout by default).
  std::function<void(const std::string&)> print;
  // Statements a run may take before it is stopped (0: no limit). Building
  // long texts and large lists counts too, a step for every 256 characters
  // or elements, so a bounded run is bounded in work and memory as well.
  uint64_t stepLimit = 0;
  // Set by the SIGINT handler.
  static volatile std::sig_atomic_t interruptRequested;

  // value(text): the expression the text starts with, worked out without
  // variables, handlers or anything with an effect.
  Value ValueOfText(const std::string& text);

  // Drops every variable (and so every object a script held).
  void ForgetVariables();

  // -------- used by the built-ins
  host::Host& host() { return host_; }
  [[noreturn]] void Fail(const Where& at, const std::string& message, bool missingPart = false);
  // `the itemDelimiter`: what separates the items of a text (any text
  // that is not empty).
  const std::string& itemDelimiter() const { return itemDelimiter_; }
  void SetItemDelimiter(std::string d) { itemDelimiter_ = std::move(d); }
  // `random`'s generator, seeded at random unless --seed sets it.
  std::mt19937& random() { return random_; }
  void SeedRandom(uint32_t seed) { random_.seed(seed); }
  // `the timer` counts ticks from the last startTimer (from the start
  // before one): its start, in the milliseconds.
  int64_t timerStart() const { return timerStart_; }
  void SetTimerStart(int64_t milliseconds) { timerStart_ = milliseconds; }
  // Counts work that is not a step (long text made at once) against the
  // step limit.
  void Charge(size_t units);
  // The longest text a movie may hold, built inside or read from outside
  // (prefs, files): 64 MB.
  static constexpr size_t kLongestText = size_t(64) << 20;
  std::string Text(const Value& v);  // as `&` shows it
  bool Truthy(const Value& v);
  bool Equal(const Value& a, const Value& b);
  // Equal, but strings only with the same case (getOne, getPos).
  bool Same(const Value& a, const Value& b);
  // A number, or text that reads as one, as the number; false otherwise.
  bool NumberOf(const Value& v, Value* out);
  Value Symbol(const std::string& name);
  std::shared_ptr<host::XtraLibrary> FindXtra(const std::string& name);
  double Number(const Value& v, const Where& at);
  int32_t IntegerArg(const Value& v, const Where& at);

 private:
  struct Frame;
  // A variable of a handler's frame (see Frame).
  struct Slot {
    Value value;
    Value* global = nullptr;  // declared global: the global's value
    bool set = false;  // a local that has a value
    bool property = false;  // the object's property (a parent script's, with an object)
  };
  std::vector<std::unique_ptr<std::vector<Slot>>> spareSlots_;  // of frames that ended, for the next calls
  struct Arguments;
  std::vector<std::vector<Value>> spareArguments_;  // of calls that ended
  enum class Flow { kNormal, kExitRepeat, kNextRepeat, kReturn };

  Value Invoke(const Handler& h, const std::vector<Value>& args, const Where& from,
               const ParentScript* parent = nullptr, ScriptObject* me = nullptr);
  Value InvokeTaking(const Handler& h, std::vector<Value>& args, const Where& from,
                     const ParentScript* parent = nullptr, ScriptObject* me = nullptr);
  void Enter(Frame& f, const Handler& h, const ParentScript* parent, ScriptObject* me);
  Value Run(Frame& f);
  // A handler of the object's script for obj.name(args) or name(obj, args);
  // false when its script (and its ancestors') have none.
  bool CallObjectHandler(const Value& object, const std::string& name, const std::vector<Value>& args,
                         const Where& at, Value* result);
  Flow Exec(const Block& block, Frame& f);
  Flow ExecOne(const Stmt& s, Frame& f);
  Value Eval(const Expr& e, Frame& f);
  Value EvalCall(const Expr& e, Frame& f);
  Value EvalMethod(const Expr& e, Frame& f);
  Value EvalThe(const Expr& e);
  Value EvalTheOf(const Expr& e, Frame& f);
  Value GetProperty(const Value& object, const std::string& name, const Where& at);
  Value SetProperty(const Value& object, const std::string& name, const Value& v, const Where& at);
  Value GetIndex(const Value& object, const Value& index, const Where& at);
  void SetIndex(const Value& object, const Value& index, const Value& v, const Where& at);
  void Assign(const Expr& target, const Value& v, Frame& f);
  // The variable of a slot (-1: looked up by name, in the message window).
  Value& Variable(int slot, const std::string& name, Frame& f, const Where& at, bool forWriting);
  [[gnu::noinline]] Value& OtherVariable(int slot, const std::string& name, Frame& f, const Where& at, bool forWriting);
  [[gnu::noinline]] Value Unset(const Expr& e, Frame& f);
  static bool Integers(Op op, int64_t x, int64_t y, int32_t* out);
  static bool IntegerShaped(const Expr& e, int depth = 0);
  bool IntegerOf(const Expr& e, Frame& f, int32_t* out);
  bool Append(int slot, const Expr& more, bool withSpace, const Where& at, Frame& f);
  bool AppendValue(int slot, const Value& more, const char* what, const Where& at, Frame& f);
  const std::string& Folded(const Expr& e);
  const Builtin* BuiltinOf(const Expr& e);
  const Handler* HandlerOf(const Expr& e);
  Value* LentList(const Expr& e, Frame& f);
  static const Value* Constant(const std::string& folded);
  struct Comparison;
  bool Equal(const Value& a, const Value& b, Comparison& c, int depth);
  Value Arithmetic(Op op, const Value& a, const Value& b, const Where& at);
  Value Arithmetic(Op op, const Value& a, const Value& b, const Where& at, size_t& work, int depth);
  bool Ordered(Op op, const Value& a, const Value& b, const Where& at, int depth);
  std::string WrongArgument(const Value& v, const char* wanted);
  std::string SuggestHandler(const std::string& name) const;
  // A method the object answers itself; false when it has none of that name.
  bool CallOwnMethod(host::HostObject& object, const std::string& name, const std::vector<Value>& args, const Where& at,
                     Value* result);
  Value CallXtraMethod(host::XtraInstance& object, const std::string& method, const std::vector<Value>& args,
                       const Where& at);
  void Step(const Where& at, Frame& f);
  [[noreturn, gnu::cold]] void StepLimitReached(const Where& at);
  // The movie holds more than its memory budget (or memory ran out):
  // a script error at the statement that was running.
  [[noreturn, gnu::cold]] void BudgetPassed(const Where& at);
  [[noreturn, gnu::cold]] void BudgetPassed(const Where& at, const std::bad_alloc& why);
  [[gnu::noinline]] Value TextTest(Op op, const Value& a, const Value& b);
  [[gnu::noinline]] Value EvalChunk(const Expr& e, Frame& f);
  int64_t ChunkNumber(const Value& v, const Where& at);
  ChunkSpec ChunkAt(const Expr& e, const std::string& text, Frame& f);
  std::string ChangeChunk(const std::string& text, const std::vector<const Expr*>& chain, size_t at, Frame& f,
                          const std::function<std::string(const std::string&, const ChunkSpec&)>& change);
  void ChangeChunkOf(const Expr& target, Frame& f,
                     const std::function<std::string(const std::string&, const ChunkSpec&)>& change);

  host::Host& host_;
  std::vector<std::shared_ptr<host::XtraLibrary>> xtras_;
  std::vector<std::shared_ptr<const Script>> scripts_;
  std::map<std::string, const Handler*> handlers_;
  uint64_t handlersVersion_;  // changes whenever handlers_ does
  // Globals declared at the top of a script hold in all its handlers.
  std::map<const Script*, std::set<std::string>> scriptGlobals_;
  std::map<std::string, Value> globals_;
  std::unique_ptr<Frame> topLevel_;
  std::vector<Frame*> stack_;
  uint64_t steps_ = 0;
  int depth_ = 0;  // nested evaluations and statements, all handlers together
  std::map<std::string, HostBuiltin> hostBuiltins_;  // by folded name
  std::map<std::string, Value> hostXtras_;  // by folded name
  std::map<std::string, HostProperty> hostProperties_;  // by folded name
  std::map<std::string, std::shared_ptr<const ParentScript>> parentScripts_;  // by folded name
  Value actorList_ = host::MakeList();
  std::string itemDelimiter_ = ",";
  std::mt19937 random_{std::random_device{}()};
  int64_t timerStart_ = 0;
  XtraCallWatcher xtraCallWatcher_;
  struct Depth;
  bool valueOnly_ = false;  // in value(): pure built-ins and constants only
  // Where the last chunk search stopped, and in which text (held, so it
  // is not changed or reused while kept).
  struct {
    std::shared_ptr<const std::string> text;
    ChunkKind kind = ChunkKind::kChar;
    std::string delimiter;
    ChunkCursor cursor;
  } chunkCursor_;
  // The built-in being run and its arguments, for messages that name
  // which argument is wrong.
  struct CallingState {
    const std::string* name = nullptr;  // as the script writes it
    const std::vector<Value>* args = nullptr;
  } calling_;
  struct Calling {
    Interpreter& in;
    CallingState saved;
    Calling(Interpreter& interpreter, const std::string& name, const std::vector<Value>& args)
        : in(interpreter), saved(in.calling_) {
      in.calling_ = {&name, &args};
    }
    ~Calling() { in.calling_ = saved; }
  };
};

// A `put`-style line: "-- " and the value as the message window shows it.
std::string PutLine(host::Host& host, const Value& v);

}  // namespace kelvora::lingo
