// What the receiver answers a manifest: the generator's part, deciding what
// is needed from what the receiving tree already holds.
#pragma once

#include <optional>
#include <string>

#include "batch/documents.h"
#include "batch/receiving_tree.h"
#include "batch/report.h"
#include "batch/tally.h"

namespace morvane::batch {

struct Decision {
  Answer answer;                       // one line for each entry
  FirstRound first;                    // the files it asks for
  std::optional<std::string> refusal;  // the whole batch refused, with the reason
};

// Looks at every entry of `manifest` in `tree` (directories are made as
// they are looked at) and reads the answer into `report`. A batch whose
// needed files need more than the free space is refused, and the
// directories made for it are removed again.
Decision DecideAnswer(ReceivingTree& tree, const Manifest& manifest, Report* report);

}  // namespace morvane::batch
