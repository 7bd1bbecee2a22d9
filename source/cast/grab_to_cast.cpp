#include "source/valuechecker.h"

// Not built yet: each answers 0 and leaves the result VOID.

MoaError TStdXtra_IMoaMmXScript::GrabToCast(MoaMmCallInfo*) { return kMoaErr_NoErr; }
