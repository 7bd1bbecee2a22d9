/*
 * Checks calls to the library's methods against a table of argument shapes and prints a warning
 * when one does not fit. The interpreter reports a call together with its result, so the checks
 * come after the method has answered and cannot change it. Watch looks up the shape, keeps track
 * of which objects have video, and runs a Matcher over each expected argument in turn. The first
 * problem found ends the checks for that call, and a place in a script that has been warned about
 * stays silent afterwards.
 */
#include "player/movie/warnings.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>

#include "player/host/symbols.h"
#include "player/host/xtras.h"

namespace kelvora::player {

namespace {

using host::Value;

// What each argument of a method must look like, as a small pattern:
//   i  a number (integers; floats convert)   r  a rect    p  a point
//   s  a string                                l  any list
//   [a b c]  a list of exactly those items     [(a b)]  a list of groups of a, b
// and the words that say it to the author.
struct Argument {
  const char* pattern;
  const char* expected;
};
// Arguments stand in call order, one pattern for each position. needsVideo is switched off for
// methods that may be called before InitVideo has succeeded.
struct MethodShape {
  std::vector<Argument> arguments;
  bool needsVideo = true;  // works on the frames InitVideo makes
};

// The keys are method names in lower case, matching the folded name Called looks up. A method
// without an entry here is not checked at all, so a new method needs a row before it can be warned
// about. The table is built on the first call and shared after that.
const std::map<std::string, MethodShape>& Shapes() {
  static const Argument kColourEntries{"[([i i i i r])]", "a list of [R, G, B, similarity, searchRect] entries"};
  static const Argument kChangeEntries{"[([i r])]", "a list of [changeAmount, searchRect] entries"};
  static const Argument kRects{"[(r)]", "a list of rects"};
  static const Argument kPoints{"[(p)]", "a list of points"};
  static const Argument kInteger{"i", "an integer"};
  static const Argument kSettings{"l", "a list from GetVideoSettings or GetSoundSettings"};
  static const std::map<std::string, MethodShape> shapes = {
      {"initvideo", {{{"i", "the method, an integer"}, {"r", "the capture rect"}, {"i", "the video source, an integer"}}, false}},
      {"cleanup", {{}, false}},
      {"graboneframe", {{}}},
      {"grabsomeframes", {{{"i", "the method, an integer"}, {"i", "the number of frames"}}}},
      {"showvideo", {{{"[(r r)]", "a list of rects in pairs: [sourceRect, targetRect, ...]"}}}},
      {"filter", {{{"[([i i])]", "a list of [method, amount] passes"}}}},
      {"trackcolors", {{{"i", "the sample size, an integer"}, {"[([i i i r])]", "a list of [R, G, B, searchRect] entries"}}}},
      {"selectcolorpixels", {{kColourEntries}}},
      {"countcolorpixels", {{kColourEntries}}},
      {"trackcolorblobs", {{kColourEntries}}},
      {"getaveragecolor", {{kRects}}},
      {"replacecolorpixels",
       {{{"[([i i i i r i i i])]", "a list of [R, G, B, similarity, searchRect, R, G, B] entries"}}}},
      {"selectchangepixels", {{kChangeEntries}}},
      {"countchangepixels", {{kChangeEntries}}},
      {"trackchangeblobs", {{kChangeEntries}}},
      {"followareas", {{{"[(r r)]", "a list of rects in pairs: [patternRect, searchRect, ...]"}}}},
      {"setcolors", {{{"i", "the destination, 1 (stage) or 2 (live frame)"},
                      {"[([p i i i i])]", "a list of [point, R, G, B, alfa] entries"}}}},
      {"getcolors", {{kPoints}}},
      {"getgrays", {{kPoints}}},
      {"getallgrays", {{{"r", "a rect"}}}},
      {"getallcolors", {{{"r", "a rect"}}}},
      {"grabtocast", {{{"[(r i)]", "a list of rects and member numbers: [sourceRect, member, ...]"}}}},
      {"remember", {{{"i", "0 (the live frame) or a member number"}}}},
      {"videosettings", {{}}},
      {"getvideosettings", {{}}},
      {"setvideosettings", {{kSettings}}},
      {"soundsettings", {{}}},
      {"getsoundsettings", {{}}},
      {"setsoundsettings", {{kSettings}}},
      {"record", {{{"s", "the file name, a string (\"?\" for the dialog)"}, {"i", "the duration in seconds"},
                   kInteger, kInteger}}},
      {"stoprecord", {{}}},
      {"setparams", {{kInteger, kInteger, kInteger, kInteger, kInteger, kInteger, kInteger}}},
      {"getparams", {{}}},
      {"getcompressionlist", {{}, false}},
      {"getcompression", {{}}},
      {"setcompression", {{{"[i i i i i]", "a list [codec, depth, spatial quality, temporal quality, key frame rate]"}}}},
      {"flip", {{{"i", "horizontal, an integer"}, {"i", "vertical, an integer"}}}},
  };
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
  // The key is file, line and column without the text, so a second, different problem at the same
  // place is not printed.
  std::set<std::tuple<std::string, int, int>> said;  // places already warned about
  // The addresses serve as identities and are not followed. Cleanup takes an object out again.
  std::set<const host::XtraInstance*> started;  // objects whose InitVideo succeeded

  void Say(const std::string& file, const lingo::Where& at, const std::string& text) {
    if (!said.emplace(file, at.line, at.column).second) return;
    std::fprintf(stderr, "kelvora: warning: %s:%d:%d: %s\n", file.c_str(), at.line, at.column, text.c_str());
  }

  void Called(host::XtraInstance& object, const std::string& method, const std::vector<Value>& args,
              const Value& result, const std::string& file, const lingo::Where& at) {
    // Other libraries may have methods of the same names with other arguments, so their calls are
    // left alone.
    if (host::FoldCase(object.library().name()) != "kelvora") return;
    const std::string name = host::FoldCase(method);
    auto shape = Shapes().find(name);
    if (shape == Shapes().end()) return;
    const auto* status = host::AsInteger(result);
    // This bookkeeping comes before the video check so that the set is current for the calls that
    // follow. An InitVideo with another status adds nothing, and it does not remove an object that
    // started earlier.
    if (name == "initvideo" && status && *status == 0) started.insert(&object);
    if (name == "cleanup") started.erase(&object);
    if (shape->second.needsVideo && !started.count(&object))
      return Say(file, at, method + " is called before InitVideo: it has no video to work on and answers as it does without");
    const auto& expected = shape->second.arguments;
    for (size_t i = 0; i < expected.size(); ++i) {
      const std::string which = method + ": argument " + std::to_string(i + 1);
      if (i >= args.size()) return Say(file, at, which + " is missing: expected " + expected[i].expected);
      std::string where;
      if (!Matcher(expected[i].pattern).Whole(args[i], &where))
        return Say(file, at, which + (where.empty() ? "" : ", " + where) + ": expected " + expected[i].expected);
    }
    // Every expected argument is present by now, so this is the number passed beyond them: three
    // arguments to filter, which takes one, give 2 and the wording "are not read".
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
