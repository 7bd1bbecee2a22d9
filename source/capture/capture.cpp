#include "source/valuechecker.h"

// Not built yet: each answers 0 and leaves the result VOID.

MoaError TStdXtra_IMoaMmXScript::preInitVideo(MoaMmCallInfo*) { return kMoaErr_NoErr; }

MoaError TStdXtra_IMoaMmXScript::InitVideo(MoaMmCallInfo*) { return kMoaErr_NoErr; }

MoaError TStdXtra_IMoaMmXScript::CleanUp(MoaMmCallInfo*) { return kMoaErr_NoErr; }
