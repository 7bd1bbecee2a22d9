#include "source/valuechecker.h"

// Not built yet: each answers 0 and leaves the result VOID.

MoaError TStdXtra_IMoaMmXScript::DoRecord(MoaMmCallInfo*) { return kMoaErr_NoErr; }

MoaError TStdXtra_IMoaMmXScript::StopRecord(MoaMmCallInfo*) { return kMoaErr_NoErr; }

MoaError TStdXtra_IMoaMmXScript::getcompressionlist(MoaMmCallInfo*) { return kMoaErr_NoErr; }

MoaError TStdXtra_IMoaMmXScript::getcompression(MoaMmCallInfo*) { return kMoaErr_NoErr; }

MoaError TStdXtra_IMoaMmXScript::setcompression(MoaMmCallInfo*) { return kMoaErr_NoErr; }
