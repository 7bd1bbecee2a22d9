/*
 * Gives a script access to the running movie by registering properties and built-ins on the
 * interpreter. Each one is a small closure over the same Playback, so nothing is copied at
 * installation and a read gives the value of that moment. The frame loop and its input handling
 * write fields such as the frame and the key before they call the script's handlers; setters here
 * write back fields the loop picks up later, such as the tempo and the stage color. Window, stage
 * and cast work goes through callbacks held in Playback, and most entries have a fallback for one
 * that is not set.
 */
#include "player/movie/movie_lingo.h"

#include <string>
#include <vector>

namespace kelvora::player {

namespace {

using host::Value;
using lingo::Interpreter;
using lingo::Where;

// The range is checked before the store, so a refused tempo leaves the old one in force. The frame
// loop divides 1000000 microseconds by this value: 1 waits a second per frame, 1000 waits a
// millisecond.
void SetFrameTempo(Playback& playback, Interpreter& in, const Value& v, const Where& at) {
  const int32_t tempo = in.IntegerArg(v, at);
  if (tempo < 1 || tempo > 1000) in.Fail(at, "the frameTempo must be 1 to 1000 frames per second");
  playback.frameTempo = tempo;
}

void SetStageColor(Playback& playback, Interpreter& in, const Value& v, const Where& at) {
  if (auto* i = host::AsInteger(v)) {
    // Each cast keeps the low 8 bits of the shifted value: 0xFF8000 gives 255, 128, 0, and bits
    // above the lowest 24 are dropped.
    playback.stageColor = host::Rgb{uint8_t(*i >> 16), uint8_t(*i >> 8), uint8_t(*i)};
  } else if (host::List* l = host::AsList(v); l && l->items.size() == 3) {
    playback.stageColor = host::Rgb{uint8_t(in.IntegerArg(l->items[0], at)), uint8_t(in.IntegerArg(l->items[1], at)),
                                    uint8_t(in.IntegerArg(l->items[2], at))};
  } else {
    in.Fail(at, "the stageColor takes [r, g, b] or an integer 0xRRGGBB");
  }
}

}  // namespace

void InstallMovieLingo(Interpreter& interpreter, Playback& playback) {
  // The closures below copy this pointer and outlive this call, so the Playback must stay in place
  // as long as the interpreter can run them.
  Playback* p = &playback;
  // Properties read as the playback stands.
  auto read = [&](const char* name, std::function<Value()> get) {
    // The getter is captured by value because the parameter is gone once read returns. The null
    // second member is the setter's place: these properties have none.
    interpreter.AddTheProperty(name, {[get](Interpreter&, const Where&) { return get(); }, nullptr});
  };
  read("mouseLoc", [p] { return Value(p->mouse); });
  read("mouseH", [p] { return Value(p->mouse.x); });
  read("mouseV", [p] { return Value(p->mouse.y); });
  read("key", [p] { return host::MakeString(p->key); });
  read("keyCode", [p] { return Value(p->keyCode); });
  read("mouseDown", [p] { return Value(int32_t(p->mouseDown)); });
  read("clickLoc", [p] { return Value(p->clickLoc); });
  read("shiftDown", [p] { return Value(int32_t(p->shiftDown)); });
  read("controlDown", [p] { return Value(int32_t(p->controlDown)); });
  read("commandDown", [p] { return Value(int32_t(p->commandDown)); });
  read("optionDown", [p] { return Value(int32_t(p->optionDown)); });
  read("frame", [p] { return Value(int32_t(p->frame)); });
  // Without a stage the size reads as 0 rather than failing.
  read("stageWidth", [p] { return Value(int32_t(p->stage ? p->stage->width() : 0)); });
  read("stageHeight", [p] { return Value(int32_t(p->stage ? p->stage->height() : 0)); });
  read("moviePath", [p] { return host::MakeString(p->moviePath); });
  interpreter.AddTheProperty("stage", {[p](Interpreter& in, const Where& at) {
                                         // Tested at each read, so stageObject may be filled in
                                         // after installation.
                                         if (!p->stageObject) in.Fail(at, "unknown property: the stage");
                                         return p->stageObject();
                                       },
                                       nullptr});
  interpreter.AddTheProperty("frameTempo", {[p](Interpreter&, const Where&) { return Value(int32_t(p->frameTempo)); },
                                            [p](Interpreter& in, const Value& v, const Where& at) { SetFrameTempo(*p, in, v, at); }});
  // Without a window there is no screen to fill: the fullScreen stays
  // FALSE, and setting it changes nothing, so a piece also plays headless.
  interpreter.AddTheProperty("fullScreen", {[p](Interpreter&, const Where&) {
                                              return Value(int32_t(p->fullScreen && p->fullScreen()));
                                            },
                                            [p](Interpreter& in, const Value& v, const Where& at) {
                                              // The value is converted before the callback is
                                              // looked at, so the argument is handled alike with
                                              // and without a window.
                                              const bool on = in.IntegerArg(v, at) != 0;
                                              if (p->setFullScreen) p->setFullScreen(on);
                                            }});
  // A line of the movie's own on the monitor's status page.
  interpreter.AddTheProperty("monitorStatus", {[p](Interpreter&, const Where&) { return host::MakeString(p->monitorStatus); },
                                               [p](Interpreter& in, const Value& v, const Where&) {
                                                 // Keeps at most the first 1000 bytes; the frame loop
                                                 // passes the text to the monitor after each frame.
                                                 p->monitorStatus = in.Text(v).substr(0, 1000);
                                               }});
  interpreter.AddTheProperty("stageColor", {[p](Interpreter&, const Where&) {
                                              const host::Rgb c = p->stageColor;
                                              return host::MakeList({int32_t(c.r), int32_t(c.g), int32_t(c.b)});
                                            },
                                            [p](Interpreter& in, const Value& v, const Where& at) { SetStageColor(*p, in, v, at); }});

  // quit and halt stop the movie after the running handler.
  auto stop = [p](Interpreter& in, std::vector<Value>&, const Where&) {
    // The frame loop tests this flag only between frames, so the current frame is still finished,
    // and stopMovie is called afterwards.
    p->stopRequested = true;
    in.host().movie().quitRequested = true;
    return Value{};
  };
  interpreter.AddBuiltin("quit", stop);
  interpreter.AddBuiltin("halt", stop);
  interpreter.AddBuiltin("updateStage", [p](Interpreter&, std::vector<Value>&, const Where&) {
    if (p->updateStage) p->updateStage();
    return Value{};
  });
  interpreter.AddBuiltin("saveMember", [p](Interpreter& in, std::vector<Value>& a, const Where& at) {
    if (a.size() < 2) in.Fail(at, "saveMember needs 2 arguments");
    const int32_t n = in.IntegerArg(a[0], at);
    // This reason stands when no callback is set; otherwise the callback can replace it through
    // the pointer.
    std::string why = "the player cannot save members";
    if (!p->saveMember || !p->saveMember(n, in.Text(a[1]), &why))
      in.Fail(at, "member " + std::to_string(n) + " was not saved: " + why);
    return Value{};
  });
}

}  // namespace kelvora::player
