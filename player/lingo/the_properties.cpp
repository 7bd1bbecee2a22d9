/*
 * Answers reads and writes of `the` properties through a constant table of function pointers. A
 * caller finds a row with FindTheProperty, then calls its get, or its set where that is not null.
 * Clock rows count from a steady clock reading taken when the program starts, date and time rows
 * use the system's wall clock, and the rest use the interpreter, its host or a constant.
 * StartTimer stores a Milliseconds() reading in the interpreter and `the timer` subtracts it, so
 * both must stay on that clock.
 */
#include "player/lingo/the_properties.h"

#include <chrono>
#include <climits>
#include <ctime>

namespace kelvora::lingo {

namespace {

using host::List;

// The interpreter's clock: `the ticks` (sixtieths of a second) and `the
// milliseconds` count from the player's start.
const std::chrono::steady_clock::time_point kStart = std::chrono::steady_clock::now();

// A steady clock never runs backwards, so a change of the system time does not disturb the ticks
// or the timer.
int64_t Milliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now() - kStart).count();
}


// The date and time as the machine's locale writes them; the times of
// day without a leading zero, as Director shows them ("9:05 AM").
Value Now(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[128];
  // strftime returns 0 when the result does not fit the buffer, which leaves s empty; hence the
  // check before s[0] below.
  const size_t n = std::strftime(text, sizeof text, format, &local);
  std::string s(text, n);
  if (!s.empty() && s[0] == '0' && format[0] == '%' && format[1] == 'I') s.erase(0, 1);
  return host::MakeString(s);
}

void SetFloatPrecision(Interpreter& in, const Value& v, const Where& at) {
  const int32_t digits = in.IntegerArg(v, at);
  if (digits < 0 || digits > 15) in.Fail(at, "the floatPrecision is 0 to 15 decimals");
  in.host().SetFloatPrecision(digits);
}

void SetItemDelimiter(Interpreter& in, const Value& v, const Where& at) {
  std::string d = in.Text(v);
  if (d.empty()) in.Fail(at, "the itemDelimiter cannot be empty");
  in.SetItemDelimiter(std::move(d));
}

// The tick rows multiply by 60 in 64 bits before dividing by 1000: 50 ms gives 3 ticks, where
// dividing first would give 0.
constexpr TheProperty kProperties[] = {
    {"ticks", [](Interpreter&, const Where&) -> Value { return int32_t(Milliseconds() * 60 / 1000); }, nullptr},
    {"milliseconds", [](Interpreter&, const Where&) -> Value { return int32_t(Milliseconds()); }, nullptr},
    {"actorlist", [](Interpreter& in, const Where&) -> Value { return in.actorList(); },
     [](Interpreter& in, const Value& v, const Where& at) {
       if (!host::AsList(v)) in.Fail(at, "the actorList is a list, as in the actorList = []");
       in.actorList() = v;
     }},
    {"maxinteger", [](Interpreter&, const Where&) -> Value { return int32_t(INT32_MAX); }, nullptr},
    {"floatprecision", [](Interpreter& in, const Where&) -> Value { return int32_t(in.host().floatPrecision()); },
     SetFloatPrecision},
    {"timer", [](Interpreter& in, const Where&) -> Value { return int32_t((Milliseconds() - in.timerStart()) * 60 / 1000); },
     nullptr},
    {"date", [](Interpreter&, const Where&) -> Value { return Now("%x"); }, nullptr},
    {"shortdate", [](Interpreter&, const Where&) -> Value { return Now("%x"); }, nullptr},
    {"abbrdate", [](Interpreter&, const Where&) -> Value { return Now("%a, %b %e, %Y"); }, nullptr},
    {"longdate", [](Interpreter&, const Where&) -> Value { return Now("%A, %B %e, %Y"); }, nullptr},
    {"time", [](Interpreter&, const Where&) -> Value { return Now("%I:%M %p"); }, nullptr},
    {"shorttime", [](Interpreter&, const Where&) -> Value { return Now("%I:%M %p"); }, nullptr},
    {"abbrtime", [](Interpreter&, const Where&) -> Value { return Now("%I:%M %p"); }, nullptr},
    {"longtime", [](Interpreter&, const Where&) -> Value { return Now("%I:%M:%S %p"); }, nullptr},
    {"platform", [](Interpreter&, const Where&) -> Value { return host::MakeString("Linux,64"); }, nullptr},
    {"itemdelimiter",
     [](Interpreter& in, const Where&) -> Value { return host::MakeString(in.itemDelimiter()); },
     SetItemDelimiter},
};

}  // namespace

void StartTimer(Interpreter& in) { in.SetTimerStart(Milliseconds()); }

const TheProperty* FindTheProperty(const std::string& name) {
  // The comparison is exact, so a name with capitals finds nothing. The pointer is into the static
  // table and stays valid.
  for (const TheProperty& p : kProperties)
    if (name == p.name) return &p;
  return nullptr;
}

}  // namespace kelvora::lingo
