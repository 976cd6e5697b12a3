// Reading a small file that the kernel or another process provides
// (/proc, /sys, a fixture tree standing in for them).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace morvane {

// The file's first `limit` bytes at most. Opened without following a link
// at its end and without waiting on a FIFO, and checked on the open
// descriptor to be a regular file; nullopt when it cannot be opened or is
// no regular file.
std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t limit);

}  // namespace morvane
