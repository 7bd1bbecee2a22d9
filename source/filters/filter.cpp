// Filter: a chain of passes over the live frame, alternating between the
// live frame and the scratch buffer, the result always ending in the live
// frame.
#include "source/filters/host_pass.h"
#include "source/capture/capture_session.h"
#include "source/xtra/arguments.h"
#include "source/valuechecker.h"

using namespace kelvora;

MoaError TStdXtra_IMoaMmXScript::Blur(MoaMmCallInfo* callPtr) {
  TStdXtra* x = pObj;
  LingoCall lingo(x, callPtr);
  if (!HasBuffers(x, {1, 4})) return kMoaErr_NoErr;
  const ListView passes = lingo.List(1);
  const MoaLong n = passes.Count();
  for (MoaLong i = 0; i < n; ++i) {
    const ListItem pass = passes.ListAt(i + 1);
    const MoaLong method = pass.view().IntegerAt(1), amount = pass.view().IntegerAt(2);
    if (i % 2 == 0)
      fastblurredimage(x->randoms, x->videogworld, x->videogworld4, amount, method);
    else
      fastblurredimage(x->randoms, x->videogworld4, x->videogworld, amount, method);
  }
  if (n % 2 == 1) {
    Rect frame;
    GetPortBounds(x->videogworld, &frame);
    CopyBits(*x->videoPixMapH4, *x->videoPixMapH, &frame, &frame, srcCopy, nullptr);
  }
  return kMoaErr_NoErr;
}
