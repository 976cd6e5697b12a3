// A directory's entries by their names as they stand on disk: any bytes,
// valid UTF-8 or not, so that the browser lists every one of them and opens
// each by its own name. No window here.
#pragma once

#include <string>
#include <vector>

namespace morvane::ui {

struct DirectoryEntries {
  std::vector<std::string> files;        // every entry that is not a directory (a dangling link too)
  std::vector<std::string> directories;  // directories, and links to them
};

// The entries of `path` (any bytes), "." and ".." left out, in no order;
// what could be read of them when the directory cannot be read whole.
DirectoryEntries ReadDirectory(const std::string& path);

// A name (any bytes) as the window shows it: UTF-8, every byte that is not
// part of valid UTF-8 and every control character written as \xNN, as
// morvane-cli writes it.
std::string ShownName(const std::string& onDisk);

}  // namespace morvane::ui
