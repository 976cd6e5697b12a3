// The sending side of a batch, once its list is made (listing.h): the
// sequence of manifest, answer, each round's files and receipt.
#pragma once

#include <string>
#include <vector>

#include "batch/documents.h"
#include "batch/listing.h"
#include "batch/link.h"
#include "batch/report.h"

namespace morvane::batch {

// Runs the batch over `link`.
Report SendBatch(Link& link, const SendList& list, Observer* observer);

}  // namespace morvane::batch
