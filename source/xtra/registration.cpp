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

MoaError TStdXtra_IMoaRegister::Register(IMoaCache* cache, IMoaDict* xtraDict) {
  IMoaDict* regDict = nullptr;
  MoaError err = cache->AddRegistryEntry(xtraDict, &CLSID_TStdXtra, &IID_IMoaMmXScript, &regDict);
  if (err != kMoaErr_NoErr) return err;

  char header[256];
  std::snprintf(header, sizeof header, "%s\n", kVersionInfo);

  auto* text = static_cast<char*>(pObj->moa.pCalloc->NRAlloc(kMethodTableBlockSize));
  if (text == nullptr) return kMoaErr_OutOfMem;
  size_t at = 0;
  auto append = [&](const char* s) {
    const size_t n = std::strlen(s);
    std::memcpy(text + at, s, n);
    at += n;
  };
  append(header);
  for (const MethodRow& row : kMethodTable) {
    append(row.line);
    append("\n");
  }
  // append copies no terminators, so the finished text is closed once here.
  text[at] = '\0';

  err = regDict->Put(kMoaDictType_CString, text, 0, "msgTable");
  // The flag is stored only once the table is in; err keeps the first failure, and the block is
  // freed either way.
  if (err == kMoaErr_NoErr) {
    const unsigned char safe = 1;
    err = regDict->Put(kMoaDictType_Bool, &safe, 1, "safeForShockwave");
  }
  pObj->moa.pCalloc->NRFree(text);
  return err;
}
