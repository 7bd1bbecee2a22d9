// What the blob methods of one object work in from call to call: the
// blob tables. Each object has its own, made at its first blob call (or
// sized by InitVideo) and freed with it, so nothing one object found is
// seen by another.
#pragma once

#include <cstdint>

#include "source/change/blob_finder.h"

struct TStdXtra;

namespace kelvora {

struct BlobScratch {
  BlobFinder finder;
};

BlobScratch& BlobScratchOf(TStdXtra* x);
void FreeBlobScratch(TStdXtra* x);

}  // namespace kelvora
