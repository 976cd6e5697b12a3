// The summary a batch ends with, the same lines on both sides and in every
// front end (morvane-cli prints them, the window shows them):
//   Batch: 20 files, 3 folders: 18 copied, 1 already there, 1 failed
//   Folders failed: 1                          (when one did)
//   Damaged on arrival: 1; sent again: 1       (when one was)
//   Not confirmed: 21 files went after the last receipt; the receiver may hold them
//   Failed: "a/b.txt": the reason              (one for each)
//   Skipped: "a/link": a symbolic link, not followed
//   Renamed: "caf\xE9.txt" as "café.txt"
//   Batch ended early: the reason              (or "Batch refused:")
#pragma once

#include <string>
#include <vector>

#include "batch/report.h"

namespace morvane::batch {

std::vector<std::string> SummaryLines(const Report& report);
// The first line alone.
std::string SummaryLine(const Report& report);

}  // namespace morvane::batch
