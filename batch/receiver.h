// The receiving side of a batch, once its manifest has come (first_sink.h):
// the answer, every round's files and receipt, into the current directory.
#pragma once

#include <string>

#include "batch/link.h"
#include "transfer/outcome.h"
#include "batch/report.h"

namespace morvane::batch {

// Runs the batch whose manifest is `manifestText`, over `link`, into the
// current directory. A manifest that could not be unpacked (`unpacking`
// says why) is refused whole, as a malformed one is.
Report ReceiveBatch(Link& link, const std::string& manifestText, Observer* observer,
                    const std::string& unpacking = {});

// A batch whose manifest did not arrive whole (`outcome` and `status`: how
// its receive ended; `partial`: what came of it): said with the reason.
// When a stop on either side ended it, the stop exchange runs and its
// closing document refuses the batch.
Report ManifestNotReceived(Link& link, const std::string& partial, Outcome outcome, const std::string& status);

}  // namespace morvane::batch
