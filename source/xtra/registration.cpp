// Registration: the method table text the host reads to learn the xtra's
// Lingo methods.
#include <cstdio>
#include <cstring>

#include "source/valuechecker.h"

// Room the method table text is built in.
static constexpr MoaUlong kMethodTableBlockSize = 4303;

// Counts at compile time the characters Register writes: the version line and each table row, each
// with its line feed. It must stay in step with the append calls there, because they do no bounds
// check and rely on the assertion below. The terminating zero is left out here and added as the +
// 1.
static constexpr size_t MethodTableLength() {
  size_t n = 0;
  for (const char* c = kVersionInfo; *c; ++c) ++n;
  ++n;  // line feed
  for (const MethodRow& row : kMethodTable) {
    for (const char* c = row.line; *c; ++c) ++n;
    ++n;
  }
  return n;
}
static_assert(MethodTableLength() + 1 <= kMethodTableBlockSize, "the method table outgrew its block");

// The arguments' shapes, a line per method: its name (the line's first
// word), a space, its shape.
static constexpr size_t NameLength(const char* line) {
  size_t n = 0;
  while (line[n] && line[n] != ' ') ++n;
  return n;
}
static constexpr size_t ArgumentShapesLength() {
  size_t n = 0;
  for (int i = 1; i <= kMethodCount; ++i) {
    n += NameLength(kMethodTable[i].line) + 1;
    for (const char* c = kMethodTable[i].shape; *c; ++c) ++n;
    ++n;
  }
  return n;
}
static constexpr MoaUlong kArgumentShapesBlockSize = ArgumentShapesLength() + 1;

namespace {

// Text built in a block of the host's memory, at most its size less one.
struct TextBlock {
  char* text;
  size_t at = 0;
  void Add(const char* s, size_t n) {
    std::memcpy(text + at, s, n);
    at += n;
  }
  void Add(const char* s) { Add(s, std::strlen(s)); }
  void End() { text[at] = '\0'; }
};

}  // namespace

MoaError TStdXtra_IMoaRegister::Register(IMoaCache* cache, IMoaDict* xtraDict) {
  IMoaDict* regDict = nullptr;
  MoaError err = cache->AddRegistryEntry(xtraDict, &CLSID_TStdXtra, &IID_IMoaMmXScript, &regDict);
  if (err != kMoaErr_NoErr) return err;

  char header[256];
  std::snprintf(header, sizeof header, "%s\n", kVersionInfo);

  TextBlock table{static_cast<char*>(pObj->moa.pCalloc->NRAlloc(kMethodTableBlockSize))};
  if (table.text == nullptr) return kMoaErr_OutOfMem;
  table.Add(header);
  for (const MethodRow& row : kMethodTable) {
    table.Add(row.line);
    table.Add("\n");
  }
  table.End();
  err = regDict->Put(kMoaDictType_CString, table.text, 0, "msgTable");
  if (err == kMoaErr_NoErr) {
    const unsigned char safe = 1;
    err = regDict->Put(kMoaDictType_Bool, &safe, 1, "safeForShockwave");
  }
  pObj->moa.pCalloc->NRFree(table.text);
  if (err != kMoaErr_NoErr) return err;

  TextBlock shapes{static_cast<char*>(pObj->moa.pCalloc->NRAlloc(kArgumentShapesBlockSize))};
  if (shapes.text == nullptr) return kMoaErr_OutOfMem;
  for (int i = 1; i <= kMethodCount; ++i) {
    shapes.Add(kMethodTable[i].line, NameLength(kMethodTable[i].line));
    shapes.Add(" ");
    shapes.Add(kMethodTable[i].shape);
    shapes.Add("\n");
  }
  shapes.End();
  err = regDict->Put(kMoaDictType_CString, shapes.text, 0, "argumentShapes");
  pObj->moa.pCalloc->NRFree(shapes.text);
  return err;
}
