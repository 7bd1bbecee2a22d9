// The blob tables shared by the blob methods.
#pragma once

#include "source/change/blob_finder.h"

namespace kelvora {
BlobFinder& BlobTables();
}
