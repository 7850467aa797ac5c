#include "platform/memory_use.h"

#include <malloc.h>

#include <climits>

namespace picdims::platform {

void giveBackLargeBlocksOver(unsigned long size) {
  // Setting the bound by hand also keeps the library from moving it.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(size < INT_MAX ? size : INT_MAX));
}

}  // namespace picdims::platform
