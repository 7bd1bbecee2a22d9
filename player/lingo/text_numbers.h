// Numbers written as text, as Lingo reads them where a number is wanted:
// `"2" + 5` is 7 and `"2.5" > 1` is TRUE, for text from fields, files,
// prefs, items and OSC is text.
#pragma once

#include <string_view>

#include "player/host/value.h"

namespace kelvora::lingo {

// The number the text stands for: decimal digits with an optional sign,
// point and exponent, with spaces, tabs, returns and line feeds around
// it. An integer that fits 32 bits is an integer, any other number a
// float. False for text that is no number ("", "2extra", "0x10", "inf").
bool ReadNumber(std::string_view text, host::Value* out);

// Only an integer that fits 32 bits, whitespace around it allowed, as
// integer() of a text takes it.
bool ReadInteger(std::string_view text, int32_t* out);

}  // namespace kelvora::lingo
