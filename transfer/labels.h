// Display steps both operations share.
#pragma once

#include <string_view>

#include "outcome.h"
#include "port/display.h"

namespace morvane {

// Empties the seven value labels of a transfer (Label6, 8, 10, 12, 18, 19,
// 20, in this order) and then refreshes them in the same order. The
// implementation label Label15 is left alone.
void ClearTransferLabels();

// Label12 <- `text` (with its notes), not refreshed. Returns what it showed,
// for the operation's result.
StatusText ShowStatus(std::string_view text, const TextNotes& notes = {});

}  // namespace morvane
