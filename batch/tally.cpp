/*
 * Reads the manifest, the answer and the receipts into one Report and works out which files go
 * next. TallyAnswer yields the first round; TallyReceipt takes the round that ran and returns the
 * files to repeat, until RoundRule ends the rounds. The functions only add to the report, so
 * tallying a document twice would count it twice.
 */
#include "batch/tally.h"

#include "batch/messages.h"

namespace morvane::batch {

void CountManifest(const Manifest& manifest, Report* report) {
  for (const Entry& e : manifest.entries) {
    switch (e.kind) {
      case Entry::Kind::File: ++report->files; break;
      case Entry::Kind::Directory: ++report->directories; break;
      case Entry::Kind::Skipped: report->skipped.push_back(Skip{e.path, e.note}); break;
      case Entry::Kind::Failed: report->failures.push_back(Failure{e.path, e.note, false}); break;
      case Entry::Kind::Renamed: report->renamed.push_back(Rename{e.path, e.note}); break;
    }
  }
}

NextRound TallyAnswer(const Manifest& manifest, const Answer& answer, Report* report) {
  NextRound round;
  for (std::uint32_t i = 0; i < answer.lines.size(); ++i) {
    const AnswerLine& line = answer.lines[i];
    const Entry& e = manifest.entries[i];
    // Lines and entries pair by position, so notes such as skips take up a line too and are passed
    // over here.
    if (!e.IsFile() && !e.IsDirectory()) continue;
    if (line.need == Need::Need || line.need == Need::Part) {
      const bool part = line.need == Need::Part;
      const std::uint64_t from = part ? line.partBytes : 0;
      round.files.push_back(RoundFile{i, from});
      if (from != 0) round.partDigests[i] = line.partDigest;
      round.bytes += e.size - from;
    } else if (line.need == Need::Have && e.IsFile()) {
      ++report->alreadyThere;
    } else if (line.need == Need::Fail) {
      report->failures.push_back(Failure{e.path, line.reason, e.IsDirectory()});
    }
  }
  return round;
}

NextRound TallyReceipt(const Manifest& manifest, const std::vector<RoundFile>& round, const Receipt& receipt,
                       Report* report, const SenderKnows& known, bool ranThrough) {
  NextRound next;
  next.moved = false;
  const ReceiptLine okLine;
  auto line = receipt.lines.begin();  // in the round's order
  // Files past `reached` get no verdict: they are neither counted nor put into the next round.
  for (std::size_t i = 0; i < receipt.reached && i < round.size(); ++i) {
    const std::uint32_t index = round[i].index;
    const ReceiptLine* said = &okLine;
    // The cursor moves only on a match, so lines must follow the round's order; a file without one
    // gets the default line.
    if (line != receipt.lines.end() && line->index == index) said = &*line++;
    const auto own = known.find(index);
    const ReceiptLine& l = own != known.end() ? own->second : *said;
    const Entry& e = manifest.entries[index];
    switch (l.verdict) {
      case Verdict::Ok:
        ++report->copied;
        report->bytesSent += e.size - round[i].from;
        next.moved = true;
        break;
      case Verdict::Failed:
      case Verdict::Withdrawn:
        report->failures.push_back(Failure{e.path, l.reason, false});
        next.moved = true;
        break;
      case Verdict::Damaged:
        if (ranThrough) ++report->damagedArrivals;
        // A part that grew from 40 to 60 bytes is progress; one still at 40 is not.
        if (l.keptBytes > round[i].from) next.moved = true;
        next.files.push_back(RoundFile{index, l.keptBytes});
        if (l.keptBytes != 0) next.partDigests[index] = l.keptDigest;
        next.bytes += e.size - l.keptBytes;
        break;
    }
  }
  return next;
}

bool RoundRule::Ends(const NextRound& next, const Manifest& manifest, Report* report) {
  // Two still rounds followed by one that moved start again at 0; a third still one in a row fails
  // what is left.
  still_ = next.moved ? 0 : still_ + 1;
  if (still_ < kRoundsWithoutProgress) return false;
  for (const RoundFile& f : next.files)
    report->failures.push_back(Failure{manifest.entries[f.index].path, std::string(msg::DamagedWithoutProgress), false});
  return true;
}

}  // namespace morvane::batch
