#include "player/host/symbols.h"

#include <algorithm>

namespace kelvora::host {

// ASCII letters only, whatever the locale (a window's toolkit sets the
// user's): a name means the same in every run, and the folding, done at
// every variable's use, stays a few instructions a letter.
std::string FoldCase(std::string_view text) {
  std::string folded(text);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return folded;
}

int32_t SymbolTable::Intern(std::string_view text) {
  std::string key = FoldCase(text);
  auto it = byFoldedName_.find(key);
  if (it != byFoldedName_.end()) return it->second;
  // names_ starts with one empty entry, so the first text gets 1 and 0 stays unknown.
  const auto id = int32_t(names_.size());
  names_.emplace_back(text);
  byFoldedName_.emplace(std::move(key), id);
  return id;
}

const std::string& SymbolTable::Name(int32_t id) const {
  if (id <= 0 || size_t(id) >= names_.size()) return names_[0];
  return names_[size_t(id)];
}

size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // Holds the previous row's value at j - 1, which the single row overwrites.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t up = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = up;
    }
  }
  return row[b.size()];
}

std::string Nearest(std::string_view word, const std::vector<std::string>& candidates) {
  const std::string folded = FoldCase(word);
  std::string best;
  // Starting at 3 admits at most two edits; a two-letter word admits one, so "ab" never becomes
  // "cd".
  size_t bestDistance = 3;
  for (const std::string& c : candidates)
    if (const size_t d = EditDistance(folded, FoldCase(c)); d < bestDistance && d < folded.size())
      bestDistance = d, best = c;
  return best;
}

bool SymbolTable::Same(int32_t id, std::string_view text) const {
  auto it = byFoldedName_.find(FoldCase(text));
  return it != byFoldedName_.end() && it->second == id;
}

}  // namespace kelvora::host
