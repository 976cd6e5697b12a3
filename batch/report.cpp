#include "batch/report.h"

namespace morvane::batch {

void CountEntries(const Manifest& manifest, Report* report) {
  for (const Entry& e : manifest.entries) ++(e.kind == Entry::Kind::File ? report->files : report->directories);
}

FirstRound TallyAnswer(const Manifest& manifest, const std::vector<AnswerLine>& lines, Report* report) {
  FirstRound round;
  for (std::uint32_t i = 0; i < lines.size(); ++i) {
    const AnswerLine& line = lines[i];
    const Entry& e = manifest.entries[i];
    if (line.need == Need::Need) {
      round.files.push_back(i);
      round.bytes += e.size;
    } else if (line.need == Need::Have && e.kind == Entry::Kind::File) {
      ++report->alreadyThere;
    } else if (line.need == Need::Fail) {
      report->failures.push_back(Failure{e.path, line.reason});
    }
  }
  return round;
}

}  // namespace morvane::batch
