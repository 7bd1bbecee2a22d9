#include "source/valuechecker.h"

// Not built yet: each answers 0 and leaves the result VOID.

MoaError TStdXtra_IMoaMmXScript::GrabOneFrame(MoaMmCallInfo*) { return kMoaErr_NoErr; }

MoaError TStdXtra_IMoaMmXScript::GrabSomeFrames(MoaMmCallInfo*) { return kMoaErr_NoErr; }
