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

// The bytes of the line end at i: CR LF together, or a CR or LF alone.
size_t LineEndBytes(const std::string& s, size_t i) {
  return s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n' ? 2 : 1;
}

struct Span {
  size_t begin, end;
};

// The chunks of a text one after another, each found as it is asked for,
// so finding the third item of a long text reads no further than it.
class Chunks {
 public:
  Chunks(const std::string& s, ChunkKind kind, std::string_view delimiter, size_t at = 0, bool done = false)
      : s_(s), kind_(kind), delimiter_(delimiter), at_(at), done_(done) {}
  size_t at() const { return at_; }
  bool done() const { return done_; }

  bool Next(Span* span) {
    switch (kind_) {
      case ChunkKind::kChar:
        if (at_ >= s_.size()) return false;
        *span = {at_, at_ + CharBytes(s_, at_)};
        at_ = span->end;
        return true;
      case ChunkKind::kWord: {
        while (at_ < s_.size() && IsSpace(s_[at_])) ++at_;
        if (at_ >= s_.size()) return false;
        const size_t start = at_;
        while (at_ < s_.size() && !IsSpace(s_[at_])) ++at_;
        *span = {start, at_};
        return true;
      }
      case ChunkKind::kItem: {
        // An empty text has no items; a delimiter at the end closes one
        // more, empty.
        if (done_ || s_.empty()) return false;
        const size_t found = s_.find(delimiter_, at_);
        if (found == std::string::npos) {
          *span = {at_, s_.size()};
          done_ = true;
        } else {
          *span = {at_, found};
          at_ = found + delimiter_.size();
        }
        return true;
      }
      case ChunkKind::kLine: {
        if (at_ >= s_.size()) return false;
        size_t stop = at_;
        while (stop < s_.size() && s_[stop] != '\r' && s_[stop] != '\n') ++stop;
        *span = {at_, stop};
        at_ = stop == s_.size() ? stop : stop + LineEndBytes(s_, stop);
        return true;
      }
    }
    return false;
  }

 private:
  const std::string& s_;
  ChunkKind kind_;
  std::string_view delimiter_;
  size_t at_;
  bool done_;
};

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

bool FindChunk(const std::string& text, const ChunkSpec& spec, std::string_view delimiter, size_t* begin, size_t* end,
               ChunkCursor* cursor) {
  if (spec.first < 1) {  // chunk 0 or below: the whole text
    *begin = 0, *end = text.size();
    return true;
  }
  const bool resume = cursor && cursor->next <= spec.first && cursor->at <= text.size();
  Chunks chunks(text, spec.kind, delimiter, resume ? cursor->at : 0, resume && cursor->done);
  Span span{};
  for (int64_t n = resume ? cursor->next - 1 : 0; n < spec.first; ++n)
    if (!chunks.Next(&span)) return false;
  if (cursor) *cursor = {spec.first + 1, chunks.at(), chunks.done()};
  *begin = span.begin, *end = span.end;
  if (spec.last < spec.first) {  // `char 6 to 5`: nothing, where the first starts
    *end = span.begin;
    return true;
  }
  for (int64_t n = spec.first; n < spec.last && chunks.Next(&span); ++n) *end = span.end;
  return true;
}

std::string ChunkText(const std::string& text, const ChunkSpec& spec, std::string_view delimiter) {
  size_t begin = 0, end = 0;
  return FindChunk(text, spec, delimiter, &begin, &end) ? text.substr(begin, end - begin) : std::string();
}

int64_t CountChunks(const std::string& text, ChunkKind kind, std::string_view delimiter) {
  if (kind == ChunkKind::kChar) return CountChars(text);
  Chunks chunks(text, kind, delimiter);
  int64_t n = 0;
  for (Span span{}; chunks.Next(&span);) ++n;
  return n;
}

std::string PutChunk(const std::string& text, const ChunkSpec& spec, std::string_view delimiter, const std::string& value,
                     Placement where) {
  size_t begin = 0, end = 0;
  if (FindChunk(text, spec, delimiter, &begin, &end)) {
    if (where == Placement::kInto) return text.substr(0, begin) + value + text.substr(end);
    const size_t at = where == Placement::kAfter ? end : begin;
    return text.substr(0, at) + value + text.substr(at);
  }
  std::string out = text;
  const int64_t count = CountChunks(out, spec.kind, delimiter);
  switch (spec.kind) {
    case ChunkKind::kItem:
      // Empty items up to the one named, then the value as it.
      for (int64_t n = count == 0 ? spec.first - 1 : spec.first - count; n > 0; --n) out += delimiter;
      break;
    case ChunkKind::kLine:
      if (!out.empty() && out.back() != '\r' && out.back() != '\n') out += '\r';  // the last line closed
      out.append(size_t(spec.first - 1 - count), '\r');
      break;
    case ChunkKind::kChar:
      out.append(size_t(spec.first - 1 - count), ' ');  // spaces up to the char named
      break;
    case ChunkKind::kWord:
      if (!out.empty() && !IsSpace(out.back())) out += ' ';
      break;
  }
  return out + value;
}

std::string DeleteChunk(const std::string& text, const ChunkSpec& spec, std::string_view delimiter) {
  size_t begin = 0, end = 0;
  if (!FindChunk(text, spec, delimiter, &begin, &end) || (spec.first >= 1 && spec.last < spec.first)) return text;
  if (spec.first >= 1) switch (spec.kind) {
    case ChunkKind::kChar: break;
    case ChunkKind::kWord:
      // The spaces after a word go with it; the last word leaves those
      // before it.
      while (end < text.size() && IsSpace(text[end])) ++end;
      break;
    case ChunkKind::kItem:
      if (end < text.size()) end += delimiter.size();
      else if (begin > 0) begin -= delimiter.size();
      break;
    case ChunkKind::kLine:
      if (end < text.size()) {
        end += LineEndBytes(text, end);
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
