/*
 * Turns the manifest, the answer and the receipts into each round's transfers and into a fate for
 * every entry. Ledger::TakeAnswer yields the first round's files, PlanRound splits them into
 * transfers, and TakeReceipt takes that same list back with the receipt and yields the next
 * round's files, until the list is empty. Receipts refer to files by position as well as by index,
 * so the list must not be reordered in between. The counts, detail lines and exit status are
 * derived from the fates at the end.
 */
#include "plan.h"

#include <algorithm>
#include <map>

#include "trailer.h"

namespace farend {

std::uint64_t PlannedTransfer::DataBytes() const {
  std::uint64_t bytes = 0;
  for (const Piece& p : pieces) bytes += p.length;
  return bytes;
}

std::uint64_t PlannedTransfer::Bytes() const { return TransferBytes(DataBytes(), pieces.size()); }

namespace {

PlannedTransfer Alone(const Piece& piece) {
  PlannedTransfer t;
  t.pieces.push_back(piece);
  return t;
}

}  // namespace

// A single shift equals halving and rounding down once per round: 1048576 stays whole in round 1
// and is 262144 in round 3. Shifting a 64-bit value by 64 or more is undefined, hence the explicit
// 0, at which every file goes alone.
std::uint64_t RoundBundleSize(std::uint64_t bundleSize, std::uint64_t round) {
  const std::uint64_t halvings = round == 0 ? 0 : round - 1;
  return halvings >= 64 ? 0 : bundleSize >> halvings;
}

// The limit itself counts as alone: with a bundle size of 1000, round 2 has 500, so a file of 500
// bytes goes alone and one of 499 may be bundled.
bool GoesAlone(const Manifest& m, std::uint64_t round, const RoundFile& f) {
  return f.start > 0 || m.entries[f.entry].size >= RoundBundleSize(m.bundleSize, round);
}

std::vector<PlannedTransfer> PlanRound(const Manifest& m, std::uint64_t round, const std::vector<RoundFile>& files) {
  const std::uint64_t bundleSize = RoundBundleSize(m.bundleSize, round);
  std::vector<PlannedTransfer> plan;
  bool bundleOpen = false;
  std::uint64_t bundleBytes = 0;
  for (const RoundFile& f : files) {
    const Entry& e = m.entries[f.entry];
    if (!GoesAlone(m, round, f)) {
      // With a limit of 1000, sizes 400 and 500 share a transfer, and a following 200 would make
      // 1100, so it opens another.
      if (bundleOpen && bundleBytes + e.size <= bundleSize) {
        plan.back().pieces.push_back({f.entry, 0, e.size, true});
        bundleBytes += e.size;
      } else {
        PlannedTransfer t;
        t.bundle = true;
        t.pieces.push_back({f.entry, 0, e.size, true});
        plan.push_back(std::move(t));
        bundleOpen = true;
        bundleBytes = e.size;
      }
      continue;
    }
    // A lone file closes the open bundle. Later small files then start a new one, which keeps the
    // transfers in the order of the round's files.
    bundleOpen = false;
    // A start beyond the file's size is cut back to it, which leads to the single empty piece
    // below.
    std::uint64_t at = std::min(f.start, e.size);
    if (at == e.size) {
      plan.push_back(Alone({f.entry, at, 0, true}));
      continue;
    }
    // Needs a part size above 0, or the position would not advance. A file of 2500 bytes started
    // at 500 with parts of 1000 gives [500, 1500) and [1500, 2500), the second marked last.
    while (at < e.size) {
      const std::uint64_t length = std::min(m.partSize, e.size - at);
      plan.push_back(Alone({f.entry, at, length, at + length == e.size}));
      at += length;
    }
  }
  return plan;
}

std::vector<RoundEntry> RoundEntries(const Manifest& m, std::uint64_t round, const std::vector<RoundFile>& files) {
  std::vector<RoundEntry> entries;
  entries.reserve(files.size());
  for (const RoundFile& f : files) entries.push_back({f.entry, GoesAlone(m, round, f)});
  return entries;
}

// Keeps a pointer to the manifest, which must outlive the ledger. Entries of kind f and d start as
// Pending; the others get their final fate here, as no document is consulted for them.
Ledger::Ledger(const Manifest& manifest)
      : manifest_(&manifest), fate_(manifest.entries.size(), Fate::Pending), reason_(manifest.entries.size()) {
  for (std::size_t i = 0; i < manifest.entries.size(); ++i) {
    const Entry& e = manifest.entries[i];
    if (e.kind == 'x') {
      fate_[i] = Fate::Failed;
      reason_[i] = e.reason;
    } else if (e.kind != 'f' && e.kind != 'd') {
      fate_[i] = Fate::NotSent;
      reason_[i] = e.kind == 's' ? e.reason : "renamed";
    }
  }
}

// The map points into the answer and is used only during this call; if an index occurs twice, the
// later line wins. A file without a line is sent from byte 0, and a folder without a fail line is
// in place at once. A refused answer leaves all fates as they were.
std::vector<RoundFile> Ledger::TakeAnswer(const Answer& answer) {
  std::vector<RoundFile> round;
  if (answer.refused) return round;
  std::map<std::size_t, const AnswerLine*> lines;
  for (const AnswerLine& l : answer.lines) lines[l.index] = &l;
  for (std::size_t i = 0; i < manifest_->entries.size(); ++i) {
    const Entry& e = manifest_->entries[i];
    if (e.kind != 'f' && e.kind != 'd') continue;
    const auto found = lines.find(i);
    const AnswerLine* l = found == lines.end() ? nullptr : found->second;
    if (l && l->kind == AnswerLine::Fail) {
      fate_[i] = Fate::Failed;
      reason_[i] = l->reason;
    } else if (e.kind == 'd') {
      fate_[i] = Fate::Ok;
    } else if (l && l->kind == AnswerLine::Have) {
      fate_[i] = Fate::Have;
    } else {
      round.push_back({i, l ? l->bytes : 0});
    }
  }
  return round;
}

std::vector<RoundFile> Ledger::TakeReceipt(const Receipt& receipt, const std::vector<RoundFile>& round, bool closing) {
  ++rounds_;
  std::map<std::size_t, const ReceiptLine*> lines;
  for (const ReceiptLine& l : receipt.lines) lines[l.index] = &l;
  std::vector<RoundFile> next;
  bool moved = false;
  // Only positions below reached are judged. Files after that keep their earlier fate and are not
  // put in the returned list.
  for (std::size_t p = 0; p < receipt.reached && p < round.size(); ++p) {
    const RoundFile& f = round[p];
    const auto found = lines.find(f.entry);
    // No line for a reached file means that it arrived in place.
    if (found == lines.end()) {
      fate_[f.entry] = Fate::Ok;
      moved = true;
      continue;
    }
    const ReceiptLine& l = *found->second;
    switch (l.kind) {
      case ReceiptLine::Failed:
        fate_[f.entry] = Fate::Failed;
        reason_[f.entry] = l.reason;
        moved = true;
        break;
      case ReceiptLine::Withdrawn:
        fate_[f.entry] = Fate::Withdrawn;
        reason_[f.entry] = l.reason;
        moved = true;
        break;
      case ReceiptLine::Damaged: {
        ++damaged_;
        fate_[f.entry] = Fate::Damaged;
        reason_[f.entry] = "damaged on arrival";
        const std::uint64_t start = l.held ? l.bytes : 0;
        // Progress means holding more than this round started from: from 4096, a held part of 8192
        // counts, while 4096 again does not. A part that is not held restarts the file at 0.
        if (start > f.start) moved = true;
        next.push_back({f.entry, start});
        break;
      }
    }
  }
  // A closing receipt still updates fates and counters, but files it calls damaged stay Damaged
  // and are not retried.
  if (closing) return {};
  // Three receipts in a row without progress take this to 1, 2 and 3, and the third fails what is
  // left. Any progress in between sets it back to 0.
  still_ = moved ? 0 : still_ + 1;
  if (!next.empty() && still_ >= 3) {
    for (const RoundFile& f : next) {
      fate_[f.entry] = Fate::Failed;
      reason_[f.entry] = kDamagedRoundAfterRound;
    }
    next.clear();
  }
  return next;
}

void Ledger::Set(std::size_t entry, Fate fate, std::string reason) {
  fate_[entry] = fate;
  reason_[entry] = std::move(reason);
}

// A file that is still Pending or Damaged adds to files alone, so copied, have and failed can sum
// to less than files when a batch ends early.
Ledger::Counts Ledger::Count() const {
  Counts c;
  c.damaged = damaged_;
  for (std::size_t i = 0; i < manifest_->entries.size(); ++i) {
    const char kind = manifest_->entries[i].kind;
    const Fate f = fate_[i];
    if (kind == 'd') {
      ++c.folders;
      if (f == Fate::Failed) ++c.foldersFailed;
      continue;
    }
    if (kind != 'f' && kind != 'x') continue;
    ++c.files;
    if (f == Fate::Ok) ++c.copied;
    if (f == Fate::Have) ++c.have;
    if (f == Fate::Failed || f == Fate::Withdrawn) ++c.failed;
    if (f == Fate::Withdrawn) ++c.withdrawn;
  }
  return c;
}

std::vector<std::string> Ledger::Details() const {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < manifest_->entries.size(); ++i) {
    const Entry& e = manifest_->entries[i];
    // An entry without a path is named by its shown text instead.
    const std::string name = "\"" + (e.path.empty() ? e.shown : e.path) + "\"";
    switch (fate_[i]) {
      case Fate::Failed: lines.push_back("failed " + name + ": " + reason_[i]); break;
      case Fate::Withdrawn: lines.push_back("failed " + name + " (withdrawn): " + reason_[i]); break;
      case Fate::Damaged: lines.push_back("damaged " + name); break;
      case Fate::NotSent:
        if (e.kind == 's') lines.push_back("skipped \"" + e.shown + "\": " + e.reason);
        if (e.kind == 'r') lines.push_back("renamed \"" + e.shown + "\" as \"" + e.path + "\"");
        break;
      default: break;
    }
  }
  return lines;
}

const char* EndingWord(Ending ending) {
  switch (ending) {
    case Ending::Done: return "done";
    case Ending::Refused: return "refused";
    case Ending::Stopped: return "stopped";
    case Ending::PeerStopped: return "peer-stopped";
    case Ending::NoAnswer: return "no-answer";
    case Ending::Broken: return "broken";
  }
  return "broken";
}

std::string SummaryLine(const Ledger::Counts& c, std::uint64_t rounds, std::uint64_t bytes, Ending ending) {
  return "far: files " + std::to_string(c.files) + " folders " + std::to_string(c.folders) + " copied " +
         std::to_string(c.copied) + " have " + std::to_string(c.have) + " failed " + std::to_string(c.failed) +
         " withdrawn " + std::to_string(c.withdrawn) + " damaged " + std::to_string(c.damaged) + " folders-failed " +
         std::to_string(c.foldersFailed) + " rounds " + std::to_string(rounds) + " bytes " + std::to_string(bytes) +
         " end " + EndingWord(ending);
}

// With 5 files, 3 copied and 2 already there give 0, while 4 copied and 1 withdrawn give 1. An
// empty batch that ends as Done also gives 0.
int ExitStatus(const Ledger::Counts& c, Ending ending) {
  return ending == Ending::Done && c.copied + c.have == c.files && c.foldersFailed == 0 ? 0 : 1;
}

}  // namespace farend
