// Chunk expressions on text: chars, words, items and lines, counted from
// 1, as Lingo has them (`char 1 to 3 of s`, `the number of words in s`,
// `put "x" into item 2 of s`, `delete line 1 of s`).
//
// A char is a character of the UTF-8 text (a byte that starts none stands
// for itself). Words are separated by runs of spaces, tabs, returns and
// line feeds; items by the item delimiter; lines by a return, a line feed
// or both, a line end closing the line before it (so text read from a
// file has as many lines as line ends). Chunk 0 or below is the whole
// text; a range whose last chunk comes before its first is empty, and so
// is a chunk past the end.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kelvora::lingo {

enum class ChunkKind { kChar, kWord, kItem, kLine };

// The chunk's name as a script writes it (char, word, item, line), and
// back; false for a word that names none (plurals taken too).
const char* ChunkName(ChunkKind kind);
bool ChunkOf(const std::string& foldedWord, ChunkKind* kind);

struct ChunkSpec {
  ChunkKind kind;
  int64_t first, last;  // last < first: the first alone
};

// Where a walk over a text's chunks stands: the number of the chunk it
// finds next and the byte its search starts at.
struct ChunkCursor {
  int64_t next = 1;
  size_t at = 0;
  bool done = false;  // items: the last one was found
};

// The bytes [begin, end) the chunks cover in text; false when the first
// is not there. With a cursor of an earlier search of the same text, kind
// and delimiter, the search goes on from it when the chunk asked for is
// not before it, and leaves it just past the first chunk asked for.
bool FindChunk(const std::string& text, const ChunkSpec& spec, std::string_view delimiter, size_t* begin, size_t* end,
               ChunkCursor* cursor = nullptr);
std::string ChunkText(const std::string& text, const ChunkSpec& spec, std::string_view delimiter);
int64_t CountChunks(const std::string& text, ChunkKind kind, std::string_view delimiter);

enum class Placement { kInto, kAfter, kBefore };
// The text with value put into, after or before the chunk. Items, lines
// and chars past the end are made first (empty items, empty lines,
// spaces); a word past the end goes at the end, after a space.
std::string PutChunk(const std::string& text, const ChunkSpec& spec, std::string_view delimiter, const std::string& value,
                     Placement where);
// The text without the chunk; an item or a line goes with one delimiter
// (the one before it, when it is the last), a word with the spaces after
// it.
std::string DeleteChunk(const std::string& text, const ChunkSpec& spec, std::string_view delimiter);

// Characters, not bytes: how many the text holds, and the byte where the
// n-th (from 0) starts (the text's size past the last).
int64_t CountChars(const std::string& text);
size_t CharStart(const std::string& text, int64_t n);

}  // namespace kelvora::lingo
