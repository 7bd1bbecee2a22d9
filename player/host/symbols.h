// Lingo symbols: each text gets one number, compared without regard to
// case, as Lingo compares names. The first spelling seen is kept.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kelvora::host {

class SymbolTable {
 public:
  int32_t Intern(std::string_view text);  // numbers start at 1
  const std::string& Name(int32_t id) const;  // "" for an unknown number
  bool Same(int32_t id, std::string_view text) const;

 private:
  std::vector<std::string> names_{""};
  std::unordered_map<std::string, int32_t> byFoldedName_;
};

// Names and symbols compare without regard to case: ASCII letters folded
// to lower case, other bytes as they are.
std::string FoldCase(std::string_view text);

// The edit distance between two texts (insertions, deletions and
// substitutions of a byte each).
size_t EditDistance(std::string_view a, std::string_view b);
// The candidate nearest the word, case aside, fewer than three edits
// away; "" when none is. Ties go to the first.
std::string Nearest(std::string_view word, const std::vector<std::string>& candidates);

}  // namespace kelvora::host
