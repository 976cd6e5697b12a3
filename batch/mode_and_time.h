// What a received entry takes from its manifest line besides its bytes.
#pragma once

#include "batch/documents.h"

namespace morvane::batch {

// Gives the open file or directory `fd` the entry's mode and modification
// time (its access time is left as it is), as far as this user may give
// them. Both are tried; false with errno as the first that failed left it.
bool GiveModeAndTime(int fd, const Entry& entry);

}  // namespace morvane::batch
