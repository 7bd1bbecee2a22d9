/*
 * Splits text into characters, words, items or lines and reads, replaces, inserts or deletes a run
 * of them. Spans turns the text into byte ranges, FindChunk maps the 1-based first and last of a
 * ChunkSpec onto them, and ChunkText, PutChunk and DeleteChunk cut the string at the offsets it
 * returns. Nothing is cached: each call scans its text again and edits come back as a new string,
 * so offsets from an earlier call don't apply to an edited text.
 */
#include "player/lingo/chunks.h"

#include <vector>

namespace kelvora::lingo {

namespace {

// The bytes of the UTF-8 character starting at i: 1 for a byte that
// starts none or whose continuation is missing.
size_t CharBytes(const std::string& s, size_t i) {
  const auto b = static_cast<unsigned char>(s[i]);
  // Lead bytes 0xC0, 0xC1 and 0xF5 upward fall through to 1, as no valid UTF-8 character starts
  // with them. The result is at least 1, which the loops that step by it need in order to end.
  const size_t n = b >= 0xF0 && b < 0xF5 ? 4 : b >= 0xE0 && b < 0xF0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 1;
  if (n == 1 || i + n > s.size()) return 1;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 1;
  return n;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

struct Span {
  size_t begin, end;
};

// Every chunk of the text in order, as byte spans.
std::vector<Span> Spans(const std::string& s, ChunkKind kind, char delimiter) {
  std::vector<Span> spans;
  switch (kind) {
    case ChunkKind::kChar:
      for (size_t i = 0; i < s.size(); i += CharBytes(s, i)) spans.push_back({i, i + CharBytes(s, i)});
      break;
    case ChunkKind::kWord:
      for (size_t i = 0; i < s.size();) {
        while (i < s.size() && IsSpace(s[i])) ++i;
        if (i == s.size()) break;
        const size_t start = i;
        while (i < s.size() && !IsSpace(s[i])) ++i;
        spans.push_back({start, i});
      }
      break;
    case ChunkKind::kItem:
      // Empty text has no items, but otherwise a delimiter always has an item on both sides: with
      // a comma, "a," gives "a" and an empty second item.
      if (s.empty()) break;
      for (size_t start = 0;;) {
        const size_t at = s.find(delimiter, start);
        spans.push_back({start, at == std::string::npos ? s.size() : at});
        if (at == std::string::npos) break;
        start = at + 1;
      }
      break;
    case ChunkKind::kLine:
      // A break ends a line and doesn't open another, so "a\r" is one line while "a\r\rb" is
      // three, the second empty.
      for (size_t start = 0; start < s.size();) {
        size_t at = start;
        while (at < s.size() && s[at] != '\r' && s[at] != '\n') ++at;
        spans.push_back({start, at});
        if (at == s.size()) break;
        start = at + (s[at] == '\r' && at + 1 < s.size() && s[at + 1] == '\n' ? 2 : 1);
      }
      break;
  }
  return spans;
}

}  // namespace

const char* ChunkName(ChunkKind kind) {
  switch (kind) {
    case ChunkKind::kChar: return "char";
    case ChunkKind::kWord: return "word";
    case ChunkKind::kItem: return "item";
    case ChunkKind::kLine: return "line";
  }
  return "";
}

bool ChunkOf(const std::string& w, ChunkKind* kind) {
  if (w == "char" || w == "chars") *kind = ChunkKind::kChar;
  else if (w == "word" || w == "words") *kind = ChunkKind::kWord;
  else if (w == "item" || w == "items") *kind = ChunkKind::kItem;
  else if (w == "line" || w == "lines") *kind = ChunkKind::kLine;
  else return false;
  return true;
}

bool FindChunk(const std::string& text, const ChunkSpec& spec, char delimiter, size_t* begin, size_t* end) {
  const std::vector<Span> spans = Spans(text, spec.kind, delimiter);
  const int64_t count = int64_t(spans.size());
  // An empty text has a count of 0, so it fails here for any chunk.
  if (spec.first < 1 || spec.first > count) return false;
  // A last below first means the single chunk first; one past the end is cut to the count, so 2 to
  // 9 of three words gives words 2 to 3.
  const int64_t last = spec.last < spec.first ? spec.first : std::min(spec.last, count);
  *begin = spans[size_t(spec.first - 1)].begin;
  *end = spans[size_t(last - 1)].end;
  return true;
}

std::string ChunkText(const std::string& text, const ChunkSpec& spec, char delimiter) {
  size_t begin = 0, end = 0;
  return FindChunk(text, spec, delimiter, &begin, &end) ? text.substr(begin, end - begin) : std::string();
}

int64_t CountChunks(const std::string& text, ChunkKind kind, char delimiter) {
  // Counts with the same CharBytes steps as Spans, without building the vector.
  if (kind == ChunkKind::kChar) return CountChars(text);
  return int64_t(Spans(text, kind, delimiter).size());
}

std::string PutChunk(const std::string& text, const ChunkSpec& spec, char delimiter, const std::string& value,
                     Placement where) {
  size_t begin = 0, end = 0;
  if (FindChunk(text, spec, delimiter, &begin, &end)) {
    if (where == Placement::kInto) return text.substr(0, begin) + value + text.substr(end);
    const size_t at = where == Placement::kAfter ? end : begin;
    return text.substr(0, at) + value + text.substr(at);
  }
  // From here on the chunk lies past the end, so first is greater than the count and the padding
  // lengths below can't go negative. The placement no longer matters: the value goes at the end.
  if (spec.first < 1) return text;  // no chunk 0 to put anything at
  std::string out = text;
  const int64_t count = CountChunks(out, spec.kind, delimiter);
  if (spec.kind == ChunkKind::kItem) {
    // Empty items up to the one named, then the value as it.
    out.append(size_t(count == 0 ? spec.first - 1 : spec.first - count), delimiter);
    return out + value;
  }
  if (spec.kind == ChunkKind::kLine) {
    if (!out.empty() && out.back() != '\r' && out.back() != '\n') out += '\r';  // the last line closed
    out.append(size_t(spec.first - 1 - count), '\r');
    return out + value;
  }
  // Words and characters get no padding for the gap: word 5 of "a b" becomes "a b v", with the
  // value as word 3.
  if (spec.kind == ChunkKind::kWord && !out.empty() && !IsSpace(out.back())) out += ' ';
  return out + value;
}

std::string DeleteChunk(const std::string& text, const ChunkSpec& spec, char delimiter) {
  size_t begin = 0, end = 0;
  if (!FindChunk(text, spec, delimiter, &begin, &end)) return text;
  switch (spec.kind) {
    case ChunkKind::kChar: break;
    case ChunkKind::kWord:
      if (end < text.size()) {
        while (end < text.size() && IsSpace(text[end])) ++end;
      } else {
        while (begin > 0 && IsSpace(text[begin - 1])) --begin;
      }
      break;
    case ChunkKind::kItem:
      // One delimiter goes with the item, so the neighbours stay singly separated: "a,b,c" without
      // item 2 is "a,c", and without item 3 is "a,b".
      if (end < text.size()) ++end;
      else if (begin > 0) --begin;
      break;
    case ChunkKind::kLine:
      if (end < text.size()) {
        end += text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1;
      } else if (begin > 0) {
        --begin;
        if (begin > 0 && text[begin] == '\n' && text[begin - 1] == '\r') --begin;
      }
      break;
  }
  return text.substr(0, begin) + text.substr(end);
}

int64_t CountChars(const std::string& text) {
  int64_t n = 0;
  for (size_t i = 0; i < text.size(); i += CharBytes(text, i)) ++n;
  return n;
}

// Byte offset after the first n characters: 0 when n is zero or negative, the text's size when n
// exceeds its length.
size_t CharStart(const std::string& text, int64_t n) {
  size_t i = 0;
  for (int64_t k = 0; k < n && i < text.size(); ++k) i += CharBytes(text, i);
  return i;
}

}  // namespace kelvora::lingo
