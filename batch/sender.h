// The sending side of a batch: the list of what goes (walked from the
// operands without following a link), and the sequence of manifest,
// answer, each round's files and receipt.
#pragma once

#include <string>
#include <vector>

#include "batch/documents.h"
#include "batch/link.h"
#include "batch/report.h"

namespace morvane::batch {

struct SendList {
  Manifest manifest;
  std::vector<std::string> sources;  // for each entry: the local path it is read from
  std::vector<Failure> unlisted;     // files that cannot go (a name a batch cannot carry, unreadable)
  std::vector<std::string> notes;    // what was skipped and why: links, special files
};

// Lists the operands (files and directories, as given on the command line)
// and everything under the directories, sorted by name, each file with its
// size, digest, mode and time. A link is never followed and a special file
// never opened: both are skipped with a note. False with *error when the
// operands cannot make one batch (none, one missing, two with the same
// final name, one without a name).
bool ListOperands(const std::vector<std::string>& operands, std::uint32_t partSize, SendList* list,
                  std::string* error);

// Runs the batch over `link`.
Report SendBatch(Link& link, const SendList& list, Observer* observer);

}  // namespace morvane::batch
