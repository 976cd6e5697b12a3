#include "batch/answering.h"

#include "batch/messages.h"

namespace morvane::batch {

Decision DecideAnswer(ReceivingTree& tree, const Manifest& manifest, Report* report) {
  Decision d;
  d.answer.batchId = manifest.batchId;
  d.answer.lines.reserve(manifest.entries.size());
  for (const Entry& e : manifest.entries) d.answer.lines.push_back(tree.Check(e));
  d.first = TallyAnswer(manifest, d.answer.lines, report);
  std::string reason;
  const auto free = tree.FreeBytes(&reason);
  if (!free) d.refusal = msg::SpaceUnknown(reason);
  else if (d.first.bytes > *free) d.refusal = msg::TooLittleSpace(d.first.bytes, *free);
  if (d.refusal) tree.RemoveMadeDirectories();
  return d;
}

}  // namespace morvane::batch
