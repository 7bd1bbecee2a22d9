#include "source/filters/host_pass.h"

#include "source/filters/pass.h"
#include "source/xtra/views.h"

namespace kelvora {

void fastblurredimage(MoaLong* randoms, GWorldPtr source, GWorldPtr destination, MoaLong amount, MoaLong method) {
  if (source == nullptr || destination == nullptr) return;
  const PassContext pass{ViewOf(source), ViewOf(destination), amount, randoms};
  // The modes address both buffers with the source's geometry: a
  // destination of another size or row length is left alone.
  if (pass.destination.width != pass.source.width || pass.destination.height != pass.source.height ||
      pass.destination.rowBytes != pass.source.rowBytes)
    return;
  RunPass(pass, method);
}

}  // namespace kelvora
