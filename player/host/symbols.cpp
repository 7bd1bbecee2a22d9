#include "player/host/symbols.h"

#include <cctype>

namespace kelvora::host {

std::string FoldCase(std::string_view text) {
  std::string folded(text);
  for (char& c : folded) c = char(std::tolower(static_cast<unsigned char>(c)));
  return folded;
}

int32_t SymbolTable::Intern(std::string_view text) {
  std::string key = FoldCase(text);
  auto it = byFoldedName_.find(key);
  if (it != byFoldedName_.end()) return it->second;
  const auto id = int32_t(names_.size());
  names_.emplace_back(text);
  byFoldedName_.emplace(std::move(key), id);
  return id;
}

const std::string& SymbolTable::Name(int32_t id) const {
  if (id <= 0 || size_t(id) >= names_.size()) return names_[0];
  return names_[size_t(id)];
}

bool SymbolTable::Same(int32_t id, std::string_view text) const {
  auto it = byFoldedName_.find(FoldCase(text));
  return it != byFoldedName_.end() && it->second == id;
}

}  // namespace kelvora::host
