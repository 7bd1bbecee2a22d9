// The pass routine on the host's buffers, as Filter and Flip run it.
#pragma once

#include "platform/capture/quickdraw.h"
#include "platform/moa/moa.h"

namespace kelvora {

// Runs one pass from source to destination (see RunPass). Buffers that do
// not exist, or of other sizes or row lengths, are left alone.
void fastblurredimage(MoaLong* randoms, GWorldPtr source, GWorldPtr destination, MoaLong amount, MoaLong method);

}  // namespace kelvora
