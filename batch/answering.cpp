/*
 * Builds the answer in one pass over the manifest, adding up the bytes still to come, and only
 * then holds that sum against the free space.
 */
#include "batch/answering.h"

#include "batch/messages.h"

namespace morvane::batch {

Answer DecideAnswer(ReceivingTree& tree, const Manifest& manifest) {
  Answer a;
  a.batchId = manifest.batchId;
  a.lines.reserve(manifest.entries.size());
  std::uint64_t needed = 0;
  for (const Entry& e : manifest.entries) {
    if (!e.IsFile() && !e.IsDirectory()) {
      // Other kinds get a line too, so that lines and entries share their positions.
      a.lines.push_back(AnswerLine{Need::Have, {}});
      continue;
    }
    a.lines.push_back(tree.Check(manifest, e));
    const AnswerLine& line = a.lines.back();
    if (line.need == Need::Need) needed += e.size;
    // A file of 1000 bytes with 400 held adds 600.
    if (line.need == Need::Part) needed += e.size - line.partBytes;
  }
  std::string reason;
  const auto free = tree.FreeBytes(&reason);
  if (!free) a.refusal = msg::SpaceUnknown(reason);
  else if (needed > *free) a.refusal = msg::TooLittleSpace(needed, *free);
  if (a.refusal) {
    tree.RemoveMadeDirectories();
    a.lines.clear();
  }
  return a;
}

}  // namespace morvane::batch
