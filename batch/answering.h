// What the receiver answers a manifest: the generator's part, deciding what
// is needed from what the receiving tree already holds, in whole or in part.
#pragma once

#include <optional>
#include <string>

#include "batch/documents.h"
#include "batch/receiving_tree.h"

namespace morvane::batch {

struct Decision {
  Answer answer;                       // one line for each entry
  std::optional<std::string> refusal;  // the whole batch refused, with the reason
};

// Looks at every entry of `manifest` in `tree` (directories are made as
// they are looked at; files already there take the manifest's mode and
// time). A batch whose needed bytes are more than the free space is
// refused, and the directories made for it are removed again.
Decision DecideAnswer(ReceivingTree& tree, const Manifest& manifest);

}  // namespace morvane::batch
