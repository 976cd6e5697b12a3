#include "batch/tally.h"

#include "batch/messages.h"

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

std::vector<std::uint32_t> TallyReceipt(const Manifest& manifest, const Receipt& receipt, int round, Report* report,
                                        const std::map<std::uint32_t, std::string>& unread) {
  std::vector<std::uint32_t> again;
  const bool last = round == kMaxRounds;
  for (const ReceiptLine& l : receipt.lines) {
    const std::string& path = manifest.entries[l.index].path;
    if (l.verdict == Verdict::Ok) {
      ++report->copied;
    } else if (l.verdict == Verdict::Failed) {
      report->failures.push_back(Failure{path, l.reason});
    } else {
      const auto own = unread.find(l.index);
      if (own == unread.end()) ++report->damagedArrivals;
      if (!last) again.push_back(l.index);
      else report->failures.push_back(Failure{path, own != unread.end() ? own->second : std::string(msg::DamagedOnEveryRound)});
    }
  }
  return again;
}

}  // namespace morvane::batch
