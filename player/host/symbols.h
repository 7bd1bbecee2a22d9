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

std::string FoldCase(std::string_view text);

}  // namespace kelvora::host
