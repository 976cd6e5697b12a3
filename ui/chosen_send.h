// Sending the file chosen in the file list by its name on disk, when the
// file-name box cannot name it: a name that is not UTF-8 (or holds a control
// character) shows escaped there. No window here.
#pragma once

#include <string>
#include <string_view>

#include "transfer/outcome.h"

namespace morvane::ui {

// Sends the file `onDisk` (a name in the current directory, any bytes) as
// the "Send" button sends a file. Its name goes on the wire under its
// Windows-1252 reading, the wire's code page ("caf\xE9.txt" as "café.txt");
// a name with a byte that Windows-1252 leaves undefined, or one the
// receiver would refuse, is refused at once with the reason, before any
// wait. The refusals of a send before it (no port, no file chosen) come
// first, as for any send.
SendResult SendChosenFile(const std::string& onDisk);

// The reason a chosen name (any bytes) cannot go on the wire alone, or
// empty when it can; *wireName gets its Windows-1252 bytes when it can, and
// *shortForm (when given) the reason's short form when it cannot.
std::string WireNameProblem(const std::string& onDisk, std::string* wireName,
                            std::string_view* shortForm = nullptr);

}  // namespace morvane::ui
