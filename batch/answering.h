// What the receiver answers a manifest: the generator's part, deciding what
// is needed from what the receiving tree already holds, in whole or in part.
#pragma once

#include "batch/documents.h"
#include "batch/receiving_tree.h"

namespace morvane::batch {

// Looks at every entry of `manifest` in `tree` (directories are made as
// they are looked at; files already there take the manifest's mode and
// time): the answer's line for each. A batch whose needed bytes are more
// than the free space is refused (the answer's refusal), and the
// directories made for it are removed again.
Answer DecideAnswer(ReceivingTree& tree, const Manifest& manifest);

}  // namespace morvane::batch
