// The receiving side of a batch, once its manifest has come (first_sink.h):
// the answer, every round's files and receipt, into the current directory.
#pragma once

#include <string>

#include "batch/link.h"
#include "batch/report.h"

namespace morvane::batch {

// Runs the batch whose manifest is `manifestText`, over `link`, into the
// current directory. A manifest that could not be unpacked (`unpacking`
// says why) is refused whole, as a malformed one is.
Report ReceiveBatch(Link& link, const std::string& manifestText, Observer* observer,
                    const std::string& unpacking = {});

}  // namespace morvane::batch
