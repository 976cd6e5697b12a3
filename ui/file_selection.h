// What a change of the file list's selection does to the shared state:
// the chosen name goes into the file-name box and FilePath, its attributes
// into FileAttr, and the probe's outcome into NoFileSelected and the status
// label. No window here: the file list and the attribute boxes are the
// window's part.
#pragma once

#include <cstdint>
#include <string>

namespace morvane {

// The file a choice named: its name without directory as it stands on disk
// (any bytes) and as the file-name box shows it (its bytes that are not
// UTF-8, and control characters, written as \xNN). Empty when none.
struct FileChoice {
  std::string onDisk;
  std::string shown;
  // Whether the box's text is not the name itself, so that a send must
  // open the file by its bytes on disk instead of by the box's text.
  bool NeedsItsBytes() const { return onDisk != shown; }
};

// `currentFile`: the full name of the file list's current file (its bytes
// on disk), or empty when the focus item is not selected or the list is
// empty. The attributes and the probe go by the name's bytes; the box,
// FilePath and the status show it as text.
FileChoice ChooseFile(const std::string& currentFile);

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
