// Reading a small file, or the names in a directory, that the kernel or
// another process provides (/proc, /sys, /dev, a fixture tree standing in
// for them).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace morvane {

// The file's first `limit` bytes at most. Opened without following a link
// at its end and without waiting on a FIFO, and checked on the open
// descriptor to be a regular file; nullopt when it cannot be opened or is
// no regular file.
std::optional<std::string> ReadSmallFile(const std::string& path, std::size_t limit);

// The names in the directory at `path` ("." and ".." left out), in the
// order the directory gives them, `limit` at most. Opened without following
// a link; empty when it cannot be opened.
std::vector<std::string> ReadDirectoryNames(const std::string& path, std::size_t limit);

}  // namespace morvane
