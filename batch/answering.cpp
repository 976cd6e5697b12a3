#include "batch/answering.h"

#include "batch/messages.h"

namespace morvane::batch {

Decision DecideAnswer(ReceivingTree& tree, const Manifest& manifest) {
  Decision d;
  d.answer.batchId = manifest.batchId;
  d.answer.lines.reserve(manifest.entries.size());
  std::uint64_t needed = 0;
  for (const Entry& e : manifest.entries) {
    if (!e.IsFile() && !e.IsDirectory()) {
      d.answer.lines.push_back(AnswerLine{Need::Have, {}});
      continue;
    }
    d.answer.lines.push_back(tree.Check(manifest, e));
    const AnswerLine& line = d.answer.lines.back();
    if (line.need == Need::Need) needed += e.size;
    if (line.need == Need::Part) needed += e.size - line.partBytes;
  }
  std::string reason;
  const auto free = tree.FreeBytes(&reason);
  if (!free) d.refusal = msg::SpaceUnknown(reason);
  else if (needed > *free) d.refusal = msg::TooLittleSpace(needed, *free);
  if (d.refusal) tree.RemoveMadeDirectories();
  return d;
}

}  // namespace morvane::batch
