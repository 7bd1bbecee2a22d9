#include "source/valuechecker.h"

// Not built yet: each answers 0 and leaves the result VOID.

MoaError TStdXtra_IMoaMmXScript::SetPixel(MoaMmCallInfo*) { return kMoaErr_NoErr; }

MoaError TStdXtra_IMoaMmXScript::getcolors(MoaMmCallInfo*) { return kMoaErr_NoErr; }

MoaError TStdXtra_IMoaMmXScript::getgrays(MoaMmCallInfo*) { return kMoaErr_NoErr; }

MoaError TStdXtra_IMoaMmXScript::getallgrays(MoaMmCallInfo*) { return kMoaErr_NoErr; }

MoaError TStdXtra_IMoaMmXScript::getallcolors(MoaMmCallInfo*) { return kMoaErr_NoErr; }
