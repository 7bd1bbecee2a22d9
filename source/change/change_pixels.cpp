#include "source/valuechecker.h"

// Not built yet: each answers 0 and leaves the result VOID.

MoaError TStdXtra_IMoaMmXScript::SelectChangePixels(MoaMmCallInfo*) { return kMoaErr_NoErr; }

MoaError TStdXtra_IMoaMmXScript::CountChangePixels(MoaMmCallInfo*) { return kMoaErr_NoErr; }
