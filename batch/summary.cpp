/*
 * Turns a finished report into text: the counts line first, then lines for folders, damage and
 * unconfirmed files only where there is something to tell, then one per failure, skip and rename,
 * and last how the batch ended, if not Done.
 */
#include "batch/summary.h"

#include "text/figures.h"

namespace morvane::batch {

std::string SummaryLine(const Report& r) {
  return "Batch: " + CountText(r.files, "file", "files") + ", " + CountText(r.directories, "folder", "folders") + ": " +
         std::to_string(r.copied) + " copied, " + std::to_string(r.alreadyThere) + " already there, " +
         std::to_string(r.FailedFiles()) + " failed";
}

std::vector<std::string> SummaryLines(const Report& r) {
  std::vector<std::string> lines{SummaryLine(r)};
  if (r.FailedFolders() > 0) lines.push_back("Folders failed: " + std::to_string(r.FailedFolders()));
  // Either count brings out the line, so one of them may read 0: no damage but 2 sent again still
  // prints both.
  if (r.damagedArrivals > 0 || r.resent > 0)
    lines.push_back("Damaged on arrival: " + std::to_string(r.damagedArrivals) + "; sent again: " +
                    std::to_string(r.resent));
  if (r.unconfirmed > 0)
    lines.push_back("Not confirmed: " + CountText(r.unconfirmed, "file", "files") +
                    " went after the last receipt; the receiver may hold them");
  for (const Failure& f : r.failures) lines.push_back("Failed: \"" + f.path + "\": " + f.reason);
  for (const Skip& s : r.skipped) lines.push_back("Skipped: \"" + s.path + "\": " + s.reason);
  for (const Rename& n : r.renamed) lines.push_back("Renamed: \"" + n.from + "\" as \"" + n.to + "\"");
  // Refused is tested first; whatever else is not Done counts as ended early.
  if (r.end == Report::End::Refused) lines.push_back("Batch refused: " + r.problem);
  else if (r.end != Report::End::Done) lines.push_back("Batch ended early: " + r.problem);
  return lines;
}

}  // namespace morvane::batch
