#include "player/lingo/the_properties.h"

#include <chrono>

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

const TheProperty* FindTheProperty(const std::string& name) {
  for (const TheProperty& p : kProperties)
    if (name == p.name) return &p;
  return nullptr;
}

}  // namespace kelvora::lingo
