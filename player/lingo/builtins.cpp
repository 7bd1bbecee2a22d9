// Lingo's built-in handlers: math, text, values, objects and time, one
// table from name to routine (the list built-ins have their own).
#include "player/lingo/builtins.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>

#include "player/host/symbols.h"
#include "player/lingo/builtin_arguments.h"
#include "player/lingo/chunks.h"
#include "player/lingo/text_numbers.h"
#include "player/lingo/the_properties.h"

namespace kelvora::lingo {

namespace {

using host::AsList;
using host::AsPropList;
using host::AsString;

// ---- math: floats from the trigonometry and logarithms, integers from
// the bit operations.

// Each named, so a call short of arguments says which.
template <double (*F)(double), const char* kName>
Value Math(Interpreter& in, Args& a, const Where& at) {
  // The count is checked before a[0] is read, because indexing past the end of the argument vector
  // is undefined. Arguments after the first are not looked at.
  NeedArgs(in, a, 1, kName, at);
  return F(in.Number(a[0], at));
}
// std::sin and its kin are overloaded, so each gets a plain function of one signature whose
// address can be a template argument.
double Sin(double x) { return std::sin(x); }
double Cos(double x) { return std::cos(x); }
double Tan(double x) { return std::tan(x); }
double Exp(double x) { return std::exp(x); }
// Named arrays, since a string literal cannot itself be a template argument.
constexpr char kSin[] = "sin", kCos[] = "cos", kTan[] = "tan", kExp[] = "exp";

Value Atan(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 1, "atan", at);
  // With two arguments the first is y and the second x, so the signs pick the quadrant: atan(1,
  // -1) is about 2.356, while atan(-1) is about -0.785.
  if (a.size() >= 2) return std::atan2(in.Number(a[0], at), in.Number(a[1], at));
  return std::atan(in.Number(a[0], at));
}

Value Log(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 1, "log", at);
  const double x = in.Number(a[0], at);
  // Zero is refused along with the negatives. A NaN passes this test and comes out of std::log as
  // NaN.
  if (x <= 0) in.Fail(at, "log of a number that is not above 0");
  return std::log(x);
}

Value Power(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 2, "power", at);
  // The result is a float even for two integers: power(2, 3) is 8.0.
  return std::pow(in.Number(a[0], at), in.Number(a[1], at));
}

template <int32_t (*F)(int32_t, int32_t), const char* kName>
Value Bits(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 2, kName, at);
  return F(in.IntegerArg(a[0], at), in.IntegerArg(a[1], at));
}
// For 12 and 10, binary 1100 and 1010, this gives 8, BitOr gives 14 and BitXor gives 6.
int32_t BitAnd(int32_t x, int32_t y) { return x & y; }
int32_t BitOr(int32_t x, int32_t y) { return x | y; }
int32_t BitXor(int32_t x, int32_t y) { return x ^ y; }
constexpr char kBitAnd[] = "bitAnd", kBitOr[] = "bitOr", kBitXor[] = "bitXor";

Value BitNot(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 1, "bitNot", at);
  // In two's complement this is -x - 1, so bitNot(0) is -1 and no input overflows.
  return int32_t(~in.IntegerArg(a[0], at));
}

// offset(part, text): where part first starts in text, counted in chars
// from 1 without regard to case; 0 when it is not there.
Value Offset(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 2, "offset", at);
  const std::string part = host::FoldCase(in.Text(a[0])), text = in.Text(a[1]);
  // Charged by the length of the text before the folding and the search, which both grow with it.
  in.Charge(text.size());
  // The byte position comes from the folded text but is used below to cut the unfolded one, so
  // this relies on FoldCase leaving byte positions as they were.
  const size_t at_byte = host::FoldCase(text).find(part);
  // find reports an empty part at byte 0, which would read as position 1, so an empty part is
  // turned into "not there" here.
  if (part.empty() || at_byte == std::string::npos) return int32_t(0);
  // The characters before the match are counted, not the bytes: for "b" in "éab" the match is at
  // byte 3, two characters precede it, and the answer is 3.
  return int32_t(CountChars(text.substr(0, at_byte)) + 1);
}

Value MakePoint(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 2, "point", at);
  return host::PointValue{in.IntegerArg(a[0], at), in.IntegerArg(a[1], at)};
}

Value MakeRect(Interpreter& in, Args& a, const Where& at) {
  if (a.size() == 2) {  // rect(topLeft, bottomRight)
    auto* p = std::get_if<host::PointValue>(&a[0]);
    auto* q = std::get_if<host::PointValue>(&a[1]);
    // The corners are taken as given, without sorting: rect(point(1, 2), point(3, 4)) equals
    // rect(1, 2, 3, 4).
    if (p && q) return host::RectValue{p->x, p->y, q->x, q->y};
  }
  // Two arguments that are not both points also end up here, and are reported as too few for the
  // four-number form.
  NeedArgs(in, a, 4, "rect", at);
  return host::RectValue{in.IntegerArg(a[0], at), in.IntegerArg(a[1], at), in.IntegerArg(a[2], at),
                         in.IntegerArg(a[3], at)};
}

Value MakeSymbol(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 1, "symbol", at);
  // A symbol is handed back as it is; anything else goes through its text.
  if (auto* s = std::get_if<host::Symbol>(&a[0])) return *s;
  return in.Symbol(in.Text(a[0]));
}

Value RandomNumber(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 1, "random", at);
  const int32_t n = in.IntegerArg(a[0], at);
  // The distribution below requires its lower bound not to exceed its upper one, so an n under 1
  // must leave before it.
  if (n < 1) return int32_t(0);
  // Both ends are included, so random(6) gives 1 to 6. Each draw advances the interpreter's
  // generator, which is why the table does not mark this handler kPure.
  return int32_t(std::uniform_int_distribution<int32_t>(1, n)(in.random()));
}

Value Abs(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 1, "abs", at);
  // Integers stay integers. INT32_MIN has no positive counterpart in 32 bits and std::abs of it is
  // undefined, so it is returned unchanged.
  if (auto* i = host::AsInteger(a[0])) return *i == INT32_MIN ? *i : std::abs(*i);
  return std::fabs(in.Number(a[0], at));
}

// integer(v): a float rounded to the nearest; a text only when it is an
// integer ("12", " -3 "), VOID for any other text ("2.5", "2extra").
Value Integer(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 1, "integer", at);
  if (const std::string* s = AsString(a[0])) {
    int32_t n;
    // n has no initial value and is read only when ReadInteger succeeds.
    return ReadInteger(*s, &n) ? Value{n} : Value{};
  }
  // VOID stays VOID and is kept from the conversion to an integer below.
  if (host::IsVoid(a[0])) return Value{};
  return in.IntegerArg(a[0], at);
}

// float(v): a number as a float; a text that reads as a number that
// number, any other text itself.
Value Float(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 1, "float", at);
  if (AsString(a[0])) {
    Value n;
    if (!ReadNumber(*AsString(a[0]), &n)) return a[0];
    // ReadNumber may produce an integer or a float, so both are brought to double: float("3") is
    // 3.0, not 3.
    return host::AsInteger(n) ? double(*host::AsInteger(n)) : *host::AsFloat(n);
  }
  return in.Number(a[0], at);
}

// Strings, symbols and numbers as their text; lists and the rest as the
// Lingo that value() reads back.
Value String(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 1, "string", at);
  // VOID takes the plain text route with strings and symbols. Numbers do not: they go through
  // FormatLiteral below, which is given the host's float precision.
  if (AsString(a[0]) || std::get_if<host::Symbol>(&a[0]) || host::IsVoid(a[0])) return host::MakeString(in.Text(a[0]));
  std::string text = host::FormatLiteral(a[0], in.host().symbols(), in.host().floatPrecision());
  // The length is known only once the text is built, and it must be read before the move on the
  // next line.
  in.Charge(text.size());
  return host::MakeString(std::move(text));
}

// value(text): the value of the Lingo expression the text starts with,
// worked out without variables, handlers or effects; other values stand
// for themselves.
Value ValueOf(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 1, "value", at);
  const std::string* text = AsString(a[0]);
  if (!text) return a[0];
  in.Charge(text->size());
  // The text may call only built-ins marked kPure in the table. This handler is one of them, so a
  // value() inside the text is allowed too.
  return in.ValueOfText(*text);
}

Value Sqrt(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 1, "sqrt", at);
  const double x = in.Number(a[0], at);
  if (x < 0) in.Fail(at, "sqrt of a negative number");
  // An integer argument gives an integer, rounded to the nearest: sqrt(8) is 3, while sqrt(8.0) is
  // about 2.828.
  if (host::AsInteger(a[0])) return int32_t(std::lround(std::sqrt(x)));
  return std::sqrt(x);
}

// min(a, b, ...) or min(list): the smallest (or largest) value.
Value Extreme(Interpreter& in, Args& a, const Where& at, bool largest) {
  // A pointer, so a list passed as the one argument is walked in place and not copied. A single
  // argument that is not a list is treated as a series of one.
  const std::vector<Value>* items = &a;
  if (a.size() == 1)
    if (host::List* l = AsList(a[0])) items = &l->items;
  // No arguments and an empty list both give VOID; front() on an empty vector would be undefined.
  if (items->empty()) return Value{};
  Value best = items->front();
  for (const Value& v : *items) {
    // Values are compared as floats but returned in their own type: max(3, 2.5) is the integer 3.
    const double x = in.Number(v, at), b = in.Number(best, at);
    // The comparison is strict, so the first of several equals is kept: min(1, 1.0) is the integer
    // 1.
    if (largest ? x > b : x < b) best = v;
  }
  return best;
}
Value Min(Interpreter& in, Args& a, const Where& at) { return Extreme(in, a, at, false); }
Value Max(Interpreter& in, Args& a, const Where& at) { return Extreme(in, a, at, true); }

// In characters of the UTF-8 text, as chunks count them.
Value Length(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 1, "length", at);
  // The count is 64-bit, so it is capped before being narrowed to Lingo's 32-bit integer.
  return int32_t(std::min<int64_t>(CountChars(in.Text(a[0])), INT32_MAX));
}

// numToChar(n): the character of code point n as UTF-8, the text the
// player's strings hold; charToNum(s): the code point of the first
// character (a byte that starts no UTF-8 character stands for itself).
Value NumToChar(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 1, "numToChar", at);
  const int32_t n = in.IntegerArg(a[0], at);
  // D800 to DFFF are surrogates, which UTF-8 may not encode. Negatives must be refused before the
  // cast to unsigned below.
  if (n < 0 || n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) in.Fail(at, "numToChar takes a code point, 0 to 1114111");
  const auto c = uint32_t(n);
  std::string out;
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    // The lead byte takes the high bits and the next byte the low six: 233 (é) becomes C3 A9.
    out += char(0xC0 | c >> 6);
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // Three bytes carry 4, 6 and 6 bits: 8364 (€) becomes E2 82 AC.
    out += char(0xE0 | c >> 12);
    out += char(0x80 | (c >> 6 & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    // Four bytes carry 3, 6, 6 and 6 bits: 128512 becomes F0 9F 98 80.
    out += char(0xF0 | c >> 18);
    out += char(0x80 | (c >> 12 & 0x3F));
    out += char(0x80 | (c >> 6 & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
  return host::MakeString(out);
}

Value CharToNum(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 1, "charToNum", at);
  const std::string s = in.Text(a[0]);
  if (s.empty()) return int32_t(0);
  // Going through unsigned char keeps bytes above 127 from being sign-extended where char is
  // signed.
  const auto b = [&](size_t i) { return uint32_t(static_cast<unsigned char>(s[i])); };
  const uint32_t first = b(0);
  const size_t n = first >= 0xF0 && first < 0xF5 ? 4 : first >= 0xE0 ? 3 : first >= 0xC2 && first < 0xE0 ? 2 : 1;
  // A sequence cut off by the end of the text yields its first byte alone, which also keeps the
  // loop below within s.
  if (n == 1 || s.size() < n) return int32_t(first);
  // The mask strips the length marker from the lead byte: 1F for two bytes, 0F for three, 07 for
  // four. For C3 A9 this leaves 3, and the loop makes 3 * 64 + 41 = 233.
  uint32_t c = first & (0xFF >> (n + 1));
  for (size_t i = 1; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return int32_t(first);
    c = c << 6 | (b(i) & 0x3F);
  }
  return int32_t(c);
}

Value Chars(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 3, "chars", at);
  const std::string s = in.Text(a[0]);
  // Both ends are clamped to the text, so chars("hello", 0, 99) is the whole of it.
  const int64_t from = std::max<int64_t>(1, in.IntegerArg(a[1], at));
  const int64_t to = std::min<int64_t>(CountChars(s), in.IntegerArg(a[2], at));
  // This also covers an empty text, where to is 0 and from at least 1, and keeps end - begin below
  // from wrapping around.
  if (to < from) return host::MakeString("");
  // The 1-based inclusive range becomes a half-open byte range: chars("héllo", 2, 3) runs from
  // byte 1 up to byte 4, "él".
  const size_t begin = CharStart(s, from - 1), end = CharStart(s, to);
  return host::MakeString(s.substr(begin, end - begin));
}

Value Ilk(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 1, "ilk", at);
  // Indexed directly by the type number, so the order must match MoaMmValueType and each type that
  // TypeOf can return needs a name here.
  static const char* kNames[] = {"void", "integer", "symbol", "float", "string", "list", "propList", "point", "rect", "object"};
  return in.Symbol(kNames[host::TypeOf(a[0])]);
}

template <MoaMmValueType kind>
Value Is(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 1, "a type test", at);
  const MoaMmValueType t = host::TypeOf(a[0]);
  // A property list counts as a list too; the other tests want an exact match. The answer is the
  // integer 1 or 0.
  if constexpr (kind == kMoaMmValueType_List) return int32_t(t == kMoaMmValueType_List || t == kMoaMmValueType_PropList);
  return int32_t(t == kind);
}

Value Alert(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 1, "alert", at);
  const std::string message = in.Text(a[0]);
  host::Movie& movie = in.host().movie();
  // Recorded first, so the message is in the movie's list by the time a callback runs, and also
  // when there is none.
  movie.alerts.push_back(message);
  if (movie.onAlert)
    movie.onAlert(message);
  else
    std::fprintf(stderr, "alert: %s\n", message.c_str());
  return Value{};
}

Value Xtra(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 1, "xtra", at);
  const std::string name = in.Text(a[0]);
  // The host's own xtras are asked first, so one of them hides a loaded library of the same name.
  if (const Value* own = in.HostXtra(name)) return *own;
  auto library = in.FindXtra(name);
  if (!library) in.Fail(at, "no xtra named \"" + name + "\" is loaded", true);
  // Converted to a HostObject pointer, the form New looks for before it tells an XtraRef from a
  // ScriptRef by dynamic_cast.
  return std::shared_ptr<host::HostObject>(std::make_shared<XtraRef>(library));
}

Value ScriptNamed(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 1, "script", at);
  const std::string name = in.Text(a[0]);
  auto script = in.FindParentScript(name);
  if (!script)
    in.Fail(at, "no script named \"" + name + "\" (parent scripts are the .ls files in scripts/ beside the movie, or --script FILE)");
  return std::shared_ptr<host::HostObject>(std::make_shared<ScriptRef>(script));
}

Value New(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 1, "new", at);
  // The first argument decides the route: a ScriptRef makes a script object, an XtraRef asks its
  // library for an instance, and another host object gets a "new" method call.
  auto* held = std::get_if<std::shared_ptr<host::HostObject>>(&a[0]);
  if (auto* ref = held ? dynamic_cast<ScriptRef*>(held->get()) : nullptr)
    return in.NewObject(ref->script, std::vector<Value>(a.begin() + 1, a.end()), at);
  auto* xtra = held ? dynamic_cast<XtraRef*>(held->get()) : nullptr;
  // The held pointer may itself be null, hence the test of *held before a method is called through
  // it.
  if (!xtra && held && *held) {  // an xtra of the host's own
    const std::vector<Value> rest(a.begin() + 1, a.end());
    host::Answer out;
    std::string why;
    switch ((*held)->Method("new", host::Arguments{rest}, &out, &why)) {
      case host::HostObject::Called::kDone: return out.value;
      case host::HostObject::Called::kRefused: in.Fail(at, why);
      // An object without a "new" method leaves the switch and meets the same error as an argument
      // that is no xtra at all.
      case host::HostObject::Called::kNone: break;
    }
  }
  if (!xtra) in.Fail(at, "new needs an xtra, as in new(xtra \"Kelvora\")");
  std::string why;
  auto object = xtra->library->NewInstance(&why);
  if (!object) in.Fail(at, "the xtra " + xtra->library->name() + " could not make an object: " + why);
  return std::shared_ptr<host::HostObject>(object);
}

// ---- time codes: framesToHMS(frames, tempo, dropFrame, fractional) writes
// " HH:MM:SS.FF " (a sign or a space first, a space last), FF the frame
// within its second or, when fractional, hundredths of a second;
// HMSToFrames reads it back, hours and minutes optional. Drop frame
// (NTSC's 29.97 frames a second at tempo 30) leaves out frame numbers 0
// and 1 of each minute but every tenth.

bool DropsFrames(bool asked, int32_t tempo) { return asked && tempo == 30; }

Value FramesToHms(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 2, "framesToHMS", at);
  int64_t frames = in.IntegerArg(a[0], at);
  const int32_t tempo = in.IntegerArg(a[1], at);
  if (tempo < 1) in.Fail(at, "framesToHMS needs a tempo of at least 1 frame a second");
  const bool drop = DropsFrames(a.size() > 2 && in.Truthy(a[2]), tempo);
  const bool fractional = a.size() > 3 && in.Truthy(a[3]);
  const bool negative = frames < 0;
  // Held in 64 bits, so negating even INT32_MIN fits. The sign is put back when the text is
  // written.
  if (negative) frames = -frames;
  if (drop) {  // the frame count as the numbers a drop-frame clock shows
    // Ten minutes hold 17982 frames: 10 * 1800 less two for each of nine minutes. A minute that
    // drops holds 1798.
    const int64_t tens = frames / 17982, rest = frames % 17982;
    // Adds back the skipped numbers, 18 per ten minutes and 2 per later minute begun. Frame 1800
    // becomes 1802, shown as 00:01:00.02; frame 17982 becomes 18000, shown as 00:10:00.00.
    frames += 18 * tens + (rest >= 2 ? 2 * ((rest - 2) / 1798) : 0);
  }
  const int64_t seconds = frames / tempo, within = frames % tempo;
  // within is below tempo, so the hundredths stay below 100: frame 15 at tempo 30 gives 50.
  const int64_t last = fractional ? within * 100 / tempo : within;
  char text[64];
  // Hours are not wrapped at 24 and simply grow past two digits. The casts are there because the
  // type behind int64_t differs between platforms.
  std::snprintf(text, sizeof text, "%c%02lld:%02lld:%02lld.%02lld ", negative ? '-' : ' ', (long long)(seconds / 3600),
                (long long)(seconds / 60 % 60), (long long)(seconds % 60), (long long)last);
  return host::MakeString(text);
}

Value HmsToFrames(Interpreter& in, Args& a, const Where& at) {
  NeedArgs(in, a, 2, "HMSToFrames", at);
  const std::string text = in.Text(a[0]);
  const int32_t tempo = in.IntegerArg(a[1], at);
  if (tempo < 1) in.Fail(at, "HMSToFrames needs a tempo of at least 1 frame a second");
  const bool drop = DropsFrames(a.size() > 2 && in.Truthy(a[2]), tempo);
  const bool fractional = a.size() > 3 && in.Truthy(a[3]);
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  const bool negative = i < text.size() && text[i] == '-';
  if (negative || (i < text.size() && text[i] == '+')) ++i;
  // Up to three fields split by ':', the last with an optional '.FF'.
  int64_t fields[3] = {0, 0, 0}, part = 0;
  int count = 0;
  bool any = false;
  // A digit or a ':' moves on through ++i; any other character, or the end, breaks out with i
  // still on it for the checks below.
  for (;; ++i) {
    if (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // The cap keeps a long run of digits from overflowing part.
      part = std::min<int64_t>(part * 10 + (text[i] - '0'), INT32_MAX);
      any = true;
      continue;
    }
    // Reached when a third ':' opens a fourth field: such a text is no time code and gives VOID.
    if (count == 3) return Value{};
    // A field without digits counts as 0, so "1::2" is one hour and two seconds.
    fields[count++] = part;
    part = 0;
    if (i < text.size() && text[i] == ':') continue;
    break;
  }
  int64_t within = 0;
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
      within = std::min<int64_t>(within * 10 + (text[i] - '0'), INT32_MAX);
    // Hundredths back to frames, rounded down: 50 at tempo 30 is 15. The digits are read as a
    // whole number, so ".5" means 5 hundredths.
    if (fractional) within = within * tempo / 100;
  }
  while (i < text.size() && text[i] == ' ') ++i;
  // At least one digit is needed before the '.', and nothing but spaces may follow, so "", ".10"
  // and "1:00x" all give VOID.
  if (!any || i != text.size()) return Value{};
  // h:m:s, m:s or s, as many as were written.
  int64_t h = 0, m = 0, sec = 0;
  // Fields were stored from the left as written, so their number decides which is the hour: "2:05"
  // is two minutes and five seconds.
  if (count == 3) h = fields[0], m = fields[1], sec = fields[2];
  else if (count == 2) m = fields[0], sec = fields[1];
  else sec = fields[0];
  int64_t frames = ((h * 60 + m) * 60 + sec) * tempo + within;
  if (drop) {
    const int64_t minutes = h * 60 + m;
    // Takes out two numbers for each minute except every tenth, undoing the step in FramesToHms:
    // 00:01:00.02 is 1802 - 2 = 1800, and 00:10:00.00 is 18000 - 18 = 17982.
    frames -= 2 * (minutes - minutes / 10);
  }
  // The sign is applied last, so the drop-frame step works on the size alone, as it does in
  // FramesToHms.
  return host::Wrap32(negative ? -frames : frames);
}

Value Nothing(Interpreter&, Args&, const Where&) { return Value{}; }

Value StartTimerNow(Interpreter& in, Args&, const Where&) {
  StartTimer(in);
  return Value{};
}

// Names are lower case because FindBuiltin is given folded names. An entry without kPure is not
// open to value(), so set that trait only on a handler that depends on its arguments alone and
// changes nothing.
constexpr Builtin kBuiltins[] = {
    {"abs", Abs, Builtin::kPure},
    {"alert", Alert},
    {"atan", Atan, Builtin::kPure},
    {"bitand", Bits<BitAnd, kBitAnd>, Builtin::kPure},
    {"bitnot", BitNot, Builtin::kPure},
    {"bitor", Bits<BitOr, kBitOr>, Builtin::kPure},
    {"bitxor", Bits<BitXor, kBitXor>, Builtin::kPure},
    {"chars", Chars, Builtin::kPure},
    {"chartonum", CharToNum, Builtin::kPure},
    {"cos", Math<Cos, kCos>, Builtin::kPure},
    {"exp", Math<Exp, kExp>, Builtin::kPure},
    {"float", Float, Builtin::kPure},
    {"floatp", Is<kMoaMmValueType_Float>, Builtin::kPure},
    {"framestohms", FramesToHms, Builtin::kPure},
    {"hmstoframes", HmsToFrames, Builtin::kPure},
    {"ilk", Ilk, Builtin::kPure},
    {"integer", Integer, Builtin::kPure},
    {"integerp", Is<kMoaMmValueType_Integer>, Builtin::kPure},
    {"length", Length, Builtin::kPure},
    {"listp", Is<kMoaMmValueType_List>, Builtin::kPure},
    {"log", Log, Builtin::kPure},
    {"max", Max, Builtin::kPure},
    {"min", Min, Builtin::kPure},
    {"new", New},
    {"nothing", Nothing},
    {"numtochar", NumToChar, Builtin::kPure},
    {"objectp", Is<kMoaMmValueType_Object>, Builtin::kPure},
    {"offset", Offset, Builtin::kPure},
    {"point", MakePoint, Builtin::kPure},
    {"power", Power, Builtin::kPure},
    {"random", RandomNumber},
    {"rect", MakeRect, Builtin::kPure},
    {"script", ScriptNamed},
    {"sin", Math<Sin, kSin>, Builtin::kPure},
    {"sqrt", Sqrt, Builtin::kPure},
    {"starttimer", StartTimerNow},
    {"string", String, Builtin::kPure},
    {"stringp", Is<kMoaMmValueType_String>, Builtin::kPure},
    {"symbol", MakeSymbol, Builtin::kPure},
    {"symbolp", Is<kMoaMmValueType_Symbol>, Builtin::kPure},
    {"tan", Math<Tan, kTan>, Builtin::kPure},
    {"value", ValueOf, Builtin::kPure},
    {"voidp", Is<kMoaMmValueType_Void>, Builtin::kPure},
    {"xtra", Xtra},
};
// The order must be strict, so a duplicate name stops the build too. This covers only the table
// above, not the one from ListBuiltins.
static_assert(SortedByName(kBuiltins), "the table is searched by name: keep it in order");

}  // namespace

const Builtin* FindBuiltin(const std::string& foldedName) {
  // This table is searched before the list built-ins, so it would win if both held a name.
  for (std::span<const Builtin> table : {std::span<const Builtin>(kBuiltins), ListBuiltins()}) {
    auto it = std::lower_bound(table.begin(), table.end(), foldedName,
                               [](const Builtin& b, const std::string& n) { return b.name < n; });
    // lower_bound stops at the first name not below the one sought, so equality still has to be
    // checked: "bit" would land on "bitand". The pointer returned is into the table itself and is
    // not the caller's to free.
    if (it != table.end() && it->name == foldedName) return &*it;
  }
  return nullptr;
}

std::vector<std::string> BuiltinNames() {
  std::vector<std::string> names;
  for (const Builtin& b : kBuiltins) names.push_back(b.name);
  for (const Builtin& b : ListBuiltins()) names.push_back(b.name);
  // Each table is in order, but one appended to the other is not.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace kelvora::lingo
