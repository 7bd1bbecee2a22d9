// The cast interfaces one exchange with a cast member holds (the cast and
// the member), given back when it ends, however it ends.
#pragma once

#include "source/valuechecker.h"

namespace kelvora {

inline void ReleaseCastInterfaces(TStdXtra* x) {
  if (x->pDrCastMem) x->pDrCastMem->Release();
  if (x->pDrCast) x->pDrCast->Release();
  x->pDrCastMem = nullptr;
  x->pDrCast = nullptr;
}

}  // namespace kelvora
