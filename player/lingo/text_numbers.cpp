/*
 * Turns text into a number in two stages: a check of the grammar settles whether the trimmed text
 * is a decimal number at all, then std::from_chars converts it. ReadNumber tries a 32-bit integer
 * first and falls back to a double, while ReadInteger stops at the integer. The check has to come
 * first, because from_chars alone would accept "inf" and "nan".
 */
#include "player/lingo/text_numbers.h"

#include <charconv>
#include <cmath>

namespace kelvora::lingo {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// [+-] digits [. digits] [e [+-] digits], with digits on at least one side
// of the point; *integral when there is neither point nor exponent.
bool IsDecimal(std::string_view s, bool* integral) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  *integral = true;
  if (i < s.size() && s[i] == '.') {
    *integral = false;
    ++i;
    while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
  }
  // The count spans both sides of the point, so "5." and ".5" pass while "." and "+" fail.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    *integral = false;
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t exponent = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++exponent;
    if (exponent == 0) return false;
  }
  return i == s.size();
}

// "2147483648" is out of range and gives false, which sends ReadNumber on to a float. Callers run
// IsDecimal first; without it "+-5" would pass here as -5.
bool FitsInteger(std::string_view s, int32_t* out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return error == std::errc() && end == s.data() + s.size();
}

}  // namespace

bool ReadNumber(std::string_view text, host::Value* out) {
  const std::string_view s = Trimmed(text);
  bool integral = false;
  if (!IsDecimal(s, &integral)) return false;
  if (int32_t n; integral && FitsInteger(s, &n)) {
    *out = n;
    return true;
  }
  // from_chars reads the same whatever the locale, and takes no '+'.
  std::string_view digits = s;
  if (digits.front() == '+') digits.remove_prefix(1);
  double d = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), d);
  if (error == std::errc::result_out_of_range) {
    // Past a double's range: infinity, or zero for a tiny exponent.
    const bool tiny = digits.find("e-") != std::string_view::npos || digits.find("E-") != std::string_view::npos;
    // from_chars leaves d alone when the value is out of range, so the result is made here:
    // "-1e400" gives minus infinity, "1e-400" gives 0.
    d = std::copysign(tiny ? 0.0 : HUGE_VAL, digits.front() == '-' ? -1.0 : 1.0);
  }
  else if (error != std::errc() || end != digits.data() + digits.size()) return false;
  *out = d;
  return true;
}

bool ReadInteger(std::string_view text, int32_t* out) {
  const std::string_view s = Trimmed(text);
  bool integral = false;
  return IsDecimal(s, &integral) && integral && FitsInteger(s, out);
}

}  // namespace kelvora::lingo
