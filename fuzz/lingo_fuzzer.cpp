// Lingo text of any kind through the lexer, the parser and the
// interpreter: errors are reported, never crashes, and a run is bounded.
#include <cstddef>
#include <cstdint>
#include <string>

#include "player/host/host.h"
#include "player/host/picture.h"
#include "player/lingo/interpreter.h"
#include "player/lingo/parser.h"

using namespace kelvora;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  host::Host host;
  host::Picture stage(32, 24);
  lingo::Interpreter interpreter(host, {});
  interpreter.print = [](const std::string&) {};
  // Enough steps to nest a list 200 000 deep, and scripts/fuzz lets inputs
  // be long enough for expressions of 100 000 terms: deep structures are
  // what the stack must survive.
  interpreter.stepLimit = 200000;
  host.movie().onAlert = [](const std::string&) {};
  try {
    auto script = std::make_shared<lingo::Script>(lingo::Parse(text, "fuzz"));
    interpreter.Load(script);
    // The same text is a parent script too, so new(script "fuzz"), its
    // properties, ancestors and the actorList are reached.
    interpreter.AddParentScript("fuzz", std::make_shared<lingo::Script>(lingo::Parse(text, "fuzz")));
    interpreter.RunTopLevel(script->topLevel, "fuzz");
    for (const char* handler : {"startMovie", "exitFrame", "stopMovie"}) {
      interpreter.StepActors();
      interpreter.CallHandler(handler, {});
    }
  } catch (const lingo::LexError&) {
  } catch (const lingo::ParseError&) {
  } catch (const lingo::ScriptError&) {
  }
  // As at a movie's end: lists that hold one another go too.
  interpreter.ForgetVariables();
  host::BreakListRings();
  return 0;
}
