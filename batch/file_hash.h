// The SHA-256 of a whole open file, read from its start, as both sides of a
// batch take it: the sender for its manifest (and the beginning of a file
// that the receiver holds a part of), the receiver for what it already has.
#pragma once

#include <cstdint>
#include <string>

#include "transfer/sha256.h"

namespace morvane::batch {

// Reads `fd` from offset 0 to its end, or to `limit` bytes at most. False
// with the reason when a read fails; *bytes is the number of bytes hashed.
bool HashFile(int fd, Sha256Digest* digest, std::uint64_t* bytes, std::string* reason,
              std::uint64_t limit = UINT64_MAX);

}  // namespace morvane::batch
