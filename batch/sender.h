// The sending side of a batch, once its list is made (listing.h): the
// sequence of manifest, answer, each round's files and receipt, and the
// closing when either side stops.
#pragma once

#include "batch/link.h"
#include "batch/listing.h"
#include "batch/report.h"

namespace morvane::batch {

// Runs the batch over `link`.
Report SendBatch(Link& link, const SendList& list, Observer* observer);

}  // namespace morvane::batch
