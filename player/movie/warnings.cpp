#include "player/movie/warnings.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <tuple>

#include "player/host/symbols.h"
#include "player/host/xtras.h"

namespace kelvora::player {

namespace {

using host::Value;

// What an xtra says each argument of a method must look like (its
// "argumentShapes" entry, a line per method: the name, then "{flags} "
// and the arguments, "PATTERN = words", separated by " | "). A pattern:
//   i  a number (integers; floats convert)   r  a rect    p  a point
//   s  a string                                l  any list
//   [a b c]  a list of exactly those items     [(a b)]  a list of groups of a, b
struct Argument {
  std::string pattern, expected;
};
struct MethodShape {
  std::vector<Argument> arguments;
  bool needsVideo = true;  // works on the frames the video makes
  bool starts = false, stops = false;  // an answer of 0 starts the object's video; ends it
};
using Shapes = std::map<std::string, MethodShape>;  // by folded name

Shapes ReadShapes(const std::string& text) {
  Shapes shapes;
  size_t start = 0;
  while (start < text.size()) {
    const size_t end = std::min(text.find('\n', start), text.size());
    std::string line = text.substr(start, end - start);
    start = end + 1;
    const size_t space = line.find(' ');
    MethodShape shape;
    std::string rest = space == std::string::npos ? "" : line.substr(space + 1);
    if (rest.rfind("{", 0) == 0 && rest.find('}') != std::string::npos) {
      const size_t close = rest.find('}');
      std::istringstream flags(rest.substr(1, close - 1));
      for (std::string flag; flags >> flag;) {
        shape.starts = shape.starts || flag == "starts";
        shape.stops = shape.stops || flag == "stops";
        shape.needsVideo = shape.needsVideo && flag != "any";
      }
      rest.erase(0, close + 1);
    }
    for (size_t at = 0; at < rest.size();) {
      const size_t bar = std::min(rest.find(" | ", at), rest.size());
      const std::string argument = rest.substr(at, bar - at);
      at = bar + 3;
      const size_t equals = argument.find(" = ");
      if (equals == std::string::npos) continue;
      const size_t first = argument.find_first_not_of(' ');
      shape.arguments.push_back({argument.substr(first, equals - first), argument.substr(equals + 3)});
    }
    if (space != std::string::npos) shapes[host::FoldCase(line.substr(0, space))] = std::move(shape);
  }
  return shapes;
}

// Matches a value against the pattern from `at` on; *where says which item
// was wrong, as "item 2 of item 1".
class Matcher {
 public:
  // The matcher keeps a pointer into the pattern, so the text must outlive it; the table's
  // patterns are string literals. One matcher serves one match, since matching moves the pointer
  // forward.
  explicit Matcher(const char* pattern) : p_(pattern) {}
  bool Whole(const Value& v, std::string* where) { return One(v, where); }

 private:
  void Skip() {
    while (*p_ == ' ') ++p_;
  }
  // One element of the pattern against one value; leaves p_ after it.
  bool One(const Value& v, std::string* where) {
    Skip();
    // Takes the pattern character and steps past it before testing the value, so the next call
    // starts at the following element whether or not this one matched.
    const char c = *p_++;
    switch (c) {
      case 'i': return host::AsInteger(v) || host::AsFloat(v);
      case 'r': return std::holds_alternative<host::RectValue>(v);
      case 'p': return std::holds_alternative<host::PointValue>(v);
      case 's': return host::AsString(v) != nullptr;
      case 'l': return host::AsList(v) || host::AsPropList(v);
      case '[': return List(v, where);
      default: return true;
    }
  }
  // After '[': the items as a fixed sequence, or as groups when the
  // sequence is one '(' group ')'.
  bool List(const Value& v, std::string* where) {
    const char* start = p_;
    // p_ already stands after the '[', so the search for its partner starts one character back to
    // count that bracket too.
    const char* end = Closing(start - 1, '[', ']');
    host::List* list = host::AsList(v);
    // The pattern is moved past the whole list before the value is looked at, so the early return
    // for a value that is no list leaves p_ in the right place. That return leaves *where empty,
    // and the warning then names just the argument.
    p_ = end + 1;
    if (!list) return false;
    Skip();
    const char* inner = start;
    while (*inner == ' ') ++inner;
    const bool groups = *inner == '(';
    const char* body = groups ? inner + 1 : start;
    const char* bodyEnd = groups ? Closing(inner, '(', ')') : end;
    size_t n = 0;
    // A nested list counts as one element, whatever it holds: the group in "[([i i i i r])]" has n
    // = 1, the one in "[(r i)]" has n = 2.
    for (const char* q = body; q < bodyEnd;) {  // elements in one pass of the body
      while (*q == ' ') ++q;
      if (q >= bodyEnd) break;
      q = *q == '[' ? Closing(q, '[', ']') + 1 : q + 1;
      ++n;
    }
    const auto& items = list->items;
    // Groups may repeat any number of times, so an empty list passes and a list of three rects
    // fails against "[(r r)]", as 3 % 2 is 1. The n == 0 test comes first to keep the remainder
    // from dividing by zero. A fixed sequence needs exactly n items.
    if (groups ? (n == 0 || items.size() % n != 0) : items.size() != n) {
      *where = groups ? "its items come in groups of " + std::to_string(n)
                      : "it has " + std::to_string(items.size()) + (items.size() == 1 ? " item" : " items") + ", not " +
                            std::to_string(n);
      return false;
    }
    for (size_t i = 0; i < items.size(); ++i) {
      // Each group starts the body over. In a fixed sequence this happens once, at the first item,
      // because there are exactly n of them.
      if (i % n == 0) p_ = body;
      std::string deeper;
      // The inner position is put in brackets after the outer one. For "[([i i i i r])]" and the
      // value [[255, 0, 0, 10, 5]], the inner list fails at its fifth item, so the outer one
      // reports "item 1 (item 5)".
      if (!One(items[i], &deeper)) {
        *where = "item " + std::to_string(i + 1) + (deeper.empty() ? "" : " (" + deeper + ")");
        p_ = end + 1;
        return false;
      }
    }
    // The items have moved p_ about inside the brackets; an enclosing list goes on after the ']'.
    p_ = end + 1;
    return true;
  }
  // Expects `open` to point at the opening character itself, which brings the depth to 1. Nested
  // pairs raise and lower it, and the partner is where it returns to 0. Without a partner the end
  // of the string is returned.
  static const char* Closing(const char* open, char o, char c) {
    int depth = 0;
    for (const char* q = open;; ++q) {
      if (*q == o) ++depth;
      if (*q == c && --depth == 0) return q;
      if (*q == '\0') return q;
    }
  }
  const char* p_;
};

struct Watch {
  std::set<std::tuple<std::string, int, int>> said;  // places already warned about
  std::set<const host::XtraInstance*> started;  // objects whose video a method started
  std::map<const host::XtraLibrary*, Shapes> shapes;  // each xtra's, read once

  const Shapes& ShapesOf(const host::XtraLibrary& library) {
    auto it = shapes.find(&library);
    if (it == shapes.end()) it = shapes.emplace(&library, ReadShapes(library.argumentShapes())).first;
    return it->second;
  }

  void Say(const std::string& file, const lingo::Where& at, const std::string& text) {
    if (!said.emplace(file, at.line, at.column).second) return;
    std::fprintf(stderr, "kelvora: warning: %s:%d:%d: %s\n", file.c_str(), at.line, at.column, text.c_str());
  }

  void Called(host::XtraInstance& object, const std::string& method, const std::vector<Value>& args,
              const Value& result, const std::string& file, const lingo::Where& at) {
    const Shapes& known = ShapesOf(object.library());
    auto shape = known.find(host::FoldCase(method));
    if (shape == known.end()) return;
    const auto* status = host::AsInteger(result);
    if (shape->second.starts && status && *status == 0) started.insert(&object);
    if (shape->second.stops) started.erase(&object);
    if (shape->second.needsVideo && !started.count(&object)) {
      std::string starter = "its video starts";
      for (const auto& [name, s] : known)
        if (s.starts) starter = name;
      for (const auto& m : object.library().methods())
        if (host::FoldCase(m.name) == starter) starter = m.name;
      return Say(file, at, method + " is called before " + starter +
                               ": it has no video to work on and answers as it does without");
    }
    const auto& expected = shape->second.arguments;
    for (size_t i = 0; i < expected.size(); ++i) {
      const std::string which = method + ": argument " + std::to_string(i + 1);
      if (i >= args.size()) return Say(file, at, which + " is missing: expected " + expected[i].expected);
      std::string where;
      if (!Matcher(expected[i].pattern.c_str()).Whole(args[i], &where))
        return Say(file, at, which + (where.empty() ? "" : ", " + where) + ": expected " + expected[i].expected);
    }
    if (const size_t extra = args.size() - std::min(args.size(), expected.size()); extra > 0)
      Say(file, at, method + " takes " + std::to_string(expected.size()) + " argument" +
                        (expected.size() == 1 ? "" : "s") + "; the other " + std::to_string(extra) +
                        (extra == 1 ? " is" : " are") + " not read");
  }
};

}  // namespace

void InstallWarnings(lingo::Interpreter& interpreter) {
  // The callback owns the Watch through a shared pointer, so copies of the callback share one
  // memory of places and objects, which lives as long as any of them.
  auto watch = std::make_shared<Watch>();
  interpreter.WatchXtraCalls([watch](host::XtraInstance& object, const std::string& method,
                                     const std::vector<Value>& args, const Value& result, const std::string& file,
                                     const lingo::Where& at) { watch->Called(object, method, args, result, file, at); });
}

}  // namespace kelvora::player
