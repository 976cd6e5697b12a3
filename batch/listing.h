// What a batch's sender sends: the operands as the user named them (a link
// among them followed) and everything under the directories, walked without
// following a link, each file with its size, digest, mode and time.
#pragma once

#include <fcntl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "batch/documents.h"
#include "batch/report.h"

namespace morvane::batch {

// The flags every entry of a listed tree is opened with, by the listing and
// again to send it: never through a link, never blocking on a FIFO, never
// the controlling terminal.
inline constexpr int kListedReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

struct SendList {
  Manifest manifest;
  std::vector<std::string> sources;  // for each entry: the local path it is read from
  std::vector<bool> named;           // for each entry: an operand as the user named it (a link followed)
  std::vector<Failure> unlisted;     // files that cannot go (a name a batch cannot carry, unreadable)
  std::vector<std::string> notes;    // what was skipped and why: links, special files
};

// Lists the operands (files and directories, as given on the command line)
// and everything under the directories, sorted by name. A link inside a
// directory is never followed and a special file never opened: both are
// skipped with a note. False with *error when the operands cannot make one
// batch (none, one missing, two with the same final name, one without a
// name).
// Opens entry `index` of `list` to read it again (to send it): an operand
// as the user named it, an entry of a tree never through a link. -1 with
// the reason.
int OpenListed(const SendList& list, std::uint32_t index, std::string* reason);

bool ListOperands(const std::vector<std::string>& operands, std::uint32_t partSize, SendList* list,
                  std::string* error);

}  // namespace morvane::batch
