// What a change of the file list's selection does to the shared state:
// the chosen name goes into the file-name box and FilePath, its attributes
// into FileAttr, and the probe's outcome into NoFileSelected and the status
// label. No window here: the file list and the attribute boxes are the
// window's part.
#pragma once

#include <cstdint>
#include <string>

namespace morvane {

// `currentFile`: the full name of the file list's current file, or empty
// when the focus item is not selected or the list is empty.
void ChooseFile(const std::string& currentFile);

// The final component of a full name ("/a/b.txt" -> "b.txt").
std::string NameWithoutDirectory(const std::string& fullName);

// Which attribute boxes a word ticks: read-only, hidden, system, archive.
// A failed query (-1) ticks all four.
struct AttributeTicks {
  bool readOnly = false;
  bool hidden = false;
  bool system = false;
  bool archive = false;
  bool operator==(const AttributeTicks&) const = default;
};
AttributeTicks TicksFor(std::int32_t attributeWord);

}  // namespace morvane
