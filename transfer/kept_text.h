// Where a receive stored the file and what a failed one kept of it, each
// said in one line: for the window's tool tips and morvane-cli's closing
// lines.
#pragma once

#include <functional>
#include <string>

#include "outcome.h"

namespace morvane {

// "Kept: 3 whole blocks (193530 bytes) in "/home/me/x.part"", or what else
// the receive kept (the whole file in place, nothing); empty when it ended
// before it made room for the file, or was done. `shownPath` gives the
// text of a path as the line shows it (escaped for a terminal, or as it
// stands); `directory` is where the receive stored.
std::string KeptText(const ReceiveResult& result, const std::string& directory,
                     const std::function<std::string(const std::string&)>& shownPath);

// "Removed: "/home/me/x.part", left by an earlier failed transfer of this
// name" once the whole file is in place (or "Not removed: ..." with the
// reason); empty when there was no such part.
std::string StalePartText(const StalePart& stale, const std::string& directory,
                          const std::function<std::string(const std::string&)>& shownPath);

// "Stored as "30.txt" in "/home/me"": the final component the file went
// under, for when the name shown is another.
std::string StoredAsText(const std::string& fileName, const std::string& directory);

}  // namespace morvane
