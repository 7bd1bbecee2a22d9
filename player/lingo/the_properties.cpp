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

int64_t Milliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now() - kStart).count();
}

// `the timer` counts ticks from the last startTimer (from the start before one).
int64_t gTimerStart = 0;

// The date and time as the machine's locale writes them; the times of
// day without a leading zero, as Director shows them ("9:05 AM").
Value Now(const char* format) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[128];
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

void SetFrameTempo(Interpreter& in, const Value& v, const Where& at) {
  const int32_t tempo = in.IntegerArg(v, at);
  if (tempo < 1 || tempo > 1000) in.Fail(at, "the frameTempo must be 1 to 1000 frames per second");
  in.playback().frameTempo = tempo;
}

void SetStageColor(Interpreter& in, const Value& v, const Where& at) {
  if (auto* i = host::AsInteger(v)) {
    in.playback().stageColor = host::Rgb{uint8_t(*i >> 16), uint8_t(*i >> 8), uint8_t(*i)};
  } else if (List* l = host::AsList(v); l && l->items.size() == 3) {
    in.playback().stageColor = host::Rgb{uint8_t(in.IntegerArg(l->items[0], at)), uint8_t(in.IntegerArg(l->items[1], at)),
                                         uint8_t(in.IntegerArg(l->items[2], at))};
  } else {
    in.Fail(at, "the stageColor takes [r, g, b] or an integer 0xRRGGBB");
  }
}

Playback& Of(Interpreter& in) { return in.playback(); }

void SetItemDelimiter(Interpreter& in, const Value& v, const Where& at) {
  const std::string d = in.Text(v);
  if (d.size() != 1) in.Fail(at, "the itemDelimiter is one character, not \"" + d + "\"");
  in.SetItemDelimiter(d[0]);
}

constexpr TheProperty kProperties[] = {
    {"ticks", [](Interpreter&, const Where&) -> Value { return int32_t(Milliseconds() * 60 / 1000); }, nullptr},
    {"milliseconds", [](Interpreter&, const Where&) -> Value { return int32_t(Milliseconds()); }, nullptr},
    {"mouseloc", [](Interpreter& in, const Where&) -> Value { return Of(in).mouse; }, nullptr},
    {"mouseh", [](Interpreter& in, const Where&) -> Value { return Of(in).mouse.x; }, nullptr},
    {"mousev", [](Interpreter& in, const Where&) -> Value { return Of(in).mouse.y; }, nullptr},
    {"stage",
     [](Interpreter& in, const Where& at) -> Value {
       if (!Of(in).stageObject) in.Fail(at, "unknown property: the stage");
       return Of(in).stageObject();
     },
     nullptr},
    {"key", [](Interpreter& in, const Where&) -> Value { return host::MakeString(Of(in).key); }, nullptr},
    {"keycode", [](Interpreter& in, const Where&) -> Value { return Of(in).keyCode; }, nullptr},
    {"mousedown", [](Interpreter& in, const Where&) -> Value { return int32_t(Of(in).mouseDown); }, nullptr},
    {"clickloc", [](Interpreter& in, const Where&) -> Value { return Of(in).clickLoc; }, nullptr},
    {"shiftdown", [](Interpreter& in, const Where&) -> Value { return int32_t(Of(in).shiftDown); }, nullptr},
    {"controldown", [](Interpreter& in, const Where&) -> Value { return int32_t(Of(in).controlDown); }, nullptr},
    {"commanddown", [](Interpreter& in, const Where&) -> Value { return int32_t(Of(in).commandDown); }, nullptr},
    {"optiondown", [](Interpreter& in, const Where&) -> Value { return int32_t(Of(in).optionDown); }, nullptr},
    {"frametempo", [](Interpreter& in, const Where&) -> Value { return int32_t(Of(in).frameTempo); }, SetFrameTempo},
    {"frame", [](Interpreter& in, const Where&) -> Value { return int32_t(Of(in).frame); }, nullptr},
    {"actorlist", [](Interpreter& in, const Where&) -> Value { return in.actorList(); },
     [](Interpreter& in, const Value& v, const Where& at) {
       if (!host::AsList(v)) in.Fail(at, "the actorList is a list, as in the actorList = []");
       in.actorList() = v;
     }},
    {"maxinteger", [](Interpreter&, const Where&) -> Value { return int32_t(INT32_MAX); }, nullptr},
    {"floatprecision", [](Interpreter& in, const Where&) -> Value { return int32_t(in.host().floatPrecision()); },
     SetFloatPrecision},
    {"timer", [](Interpreter&, const Where&) -> Value { return int32_t((Milliseconds() - gTimerStart) * 60 / 1000); },
     nullptr},
    {"date", [](Interpreter&, const Where&) -> Value { return Now("%x"); }, nullptr},
    {"shortdate", [](Interpreter&, const Where&) -> Value { return Now("%x"); }, nullptr},
    {"abbrdate", [](Interpreter&, const Where&) -> Value { return Now("%a, %b %e, %Y"); }, nullptr},
    {"longdate", [](Interpreter&, const Where&) -> Value { return Now("%A, %B %e, %Y"); }, nullptr},
    {"time", [](Interpreter&, const Where&) -> Value { return Now("%I:%M %p"); }, nullptr},
    {"shorttime", [](Interpreter&, const Where&) -> Value { return Now("%I:%M %p"); }, nullptr},
    {"longtime", [](Interpreter&, const Where&) -> Value { return Now("%I:%M:%S %p"); }, nullptr},
    {"moviepath", [](Interpreter& in, const Where&) -> Value { return host::MakeString(Of(in).moviePath); }, nullptr},
    {"platform", [](Interpreter&, const Where&) -> Value { return host::MakeString("Linux,64"); }, nullptr},
    {"itemdelimiter",
     [](Interpreter& in, const Where&) -> Value { return host::MakeString(std::string(1, in.itemDelimiter())); },
     SetItemDelimiter},
    {"stagecolor",
     [](Interpreter& in, const Where&) -> Value {
       const host::Rgb c = Of(in).stageColor;
       return host::MakeList({int32_t(c.r), int32_t(c.g), int32_t(c.b)});
     },
     SetStageColor},
    {"stagewidth", [](Interpreter& in, const Where&) -> Value { return int32_t(Of(in).stage ? Of(in).stage->width() : 0); },
     nullptr},
    {"stageheight",
     [](Interpreter& in, const Where&) -> Value { return int32_t(Of(in).stage ? Of(in).stage->height() : 0); }, nullptr},
};

}  // namespace

void StartTimer() { gTimerStart = Milliseconds(); }

const TheProperty* FindTheProperty(const std::string& name) {
  for (const TheProperty& p : kProperties)
    if (name == p.name) return &p;
  return nullptr;
}

}  // namespace kelvora::lingo
