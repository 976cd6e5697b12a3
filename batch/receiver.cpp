#include "batch/receiver.h"

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <memory>

#include "batch/documents.h"
#include "batch/messages.h"
#include "batch/receiving_tree.h"
#include "port/wait.h"
#include "transfer/receiving_file.h"

namespace morvane::batch {
namespace {

Observer kNobody;

// The batch id of a manifest whose first line can be read, for an answer
// that refuses it; zeros otherwise.
std::string IdOfFirstLine(const std::string& text) {
  const std::string start = std::string(kFormatWord) + " manifest " + std::to_string(kFormatVersion) + " ";
  if (text.compare(0, start.size(), start) == 0 && text.size() >= start.size() + 32) {
    const std::string id = text.substr(start.size(), 32);
    if (id.find_first_not_of("0123456789abcdef") == std::string::npos) return id;
  }
  return std::string(32, '0');
}

Report Ended(Report report, Report::End end, std::string problem) {
  report.end = end;
  report.problem = std::move(problem);
  return report;
}

// Sends the answer that refuses the batch, and ends with the reason.
Report Refuse(Link& link, const std::string& id, Report report, const std::string& reason) {
  Answer answer;
  answer.batchId = id;
  answer.refusal = reason;
  SendDocument(link, kAnswerName, EncodeAnswer(answer));
  return Ended(std::move(report), Report::End::Refused, reason);
}

}  // namespace

ReceiveSink::Choice FirstSink::Begin(const std::string& receivedName, std::int32_t size, std::string* reason) {
  if (receivedName != kManifestName || size < 0 || static_cast<std::size_t>(size) > kMaxDocumentBytes)
    return Choice::StoreAsFile;
  if (whenBatchBegins) whenBatchBegins();
  return document_.Begin(receivedName, size, reason);
}

bool FirstSink::Append(const std::uint8_t* data, std::int32_t count, std::string* reason) {
  return document_.Append(data, count, reason);
}

bool FirstSink::Finish(std::string* reason) {
  // The first line travels as it stands.
  batch_ = LooksLikeManifest(document_.Raw());
  if (batch_) return document_.Finish(reason);
  // Another program's file under the reserved name: stored as any file is.
  ReceivingFile file;
  const std::string& text = document_.Raw();
  return file.Create(std::string(kManifestName), reason) &&
         file.Append(reinterpret_cast<const std::uint8_t*>(text.data()), static_cast<std::int32_t>(text.size()),
                     reason) &&
         file.Commit(reason);
}

Report ReceiveBatch(Link& link, const std::string& manifestText, Observer* observer, const std::string& unpacking) {
  if (!observer) observer = &kNobody;
  Report report;
  if (!unpacking.empty())
    return Refuse(link, IdOfFirstLine(manifestText), std::move(report), msg::DocumentProblem("manifest", unpacking));
  Manifest manifest;
  if (const auto problem = ParseManifest(manifestText, &manifest))
    return Refuse(link, IdOfFirstLine(manifestText), std::move(report), msg::DocumentProblem("manifest", *problem));
  CountEntries(manifest, &report);

  ReceivingTree tree;
  std::string reason;
  if (!tree.Open(&reason)) return Refuse(link, manifest.batchId, std::move(report), reason);

  // The answer: every entry looked at; directories made; the free space
  // for the files that are needed.
  Answer answer;
  answer.batchId = manifest.batchId;
  answer.lines.reserve(manifest.entries.size());
  for (const Entry& e : manifest.entries) answer.lines.push_back(tree.Check(e));
  const FirstRound first = TallyAnswer(manifest, answer.lines, &report);
  std::vector<std::uint32_t> round = first.files;
  const std::uint64_t needed = first.bytes;
  const auto free = tree.FreeBytes(&reason);
  if (!free) {
    tree.RemoveMadeDirectories();
    return Refuse(link, manifest.batchId, std::move(report), msg::SpaceUnknown(reason));
  }
  if (needed > *free) {
    tree.RemoveMadeDirectories();
    return Refuse(link, manifest.batchId, std::move(report), msg::TooLittleSpace(needed, *free));
  }
  // Nothing to move: the directories are as listed once the answer goes.
  if (round.empty()) {
    tree.SetDirectoryTimes(manifest);
    if (!tree.Flush(&reason)) return Refuse(link, manifest.batchId, std::move(report), reason);
  }
  if (SendDocument(link, kAnswerName, EncodeAnswer(answer)).outcome != Outcome::Done)
    return Ended(std::move(report), StopSignal ? Report::End::Stopped : Report::End::Broken,
                 "the answer could not be sent");
  observer->Planned(round.size(), needed);

  for (int number = 1; number <= kMaxRounds && !round.empty(); ++number) {
    Receipt receipt;
    receipt.batchId = manifest.batchId;
    receipt.round = number;
    std::vector<std::uint32_t> again;
    // Every file's arrival for the round, settled as soon as its last
    // piece is in; the receipt lists them in the round's order.
    Arrivals arrivals;
    std::map<std::uint32_t, ReceiptLine> verdicts;
    for (const Transfer& transfer : PlanRound(manifest, round)) {
      observer->TransferBegins(manifest.entries[transfer.pieces.front().index].path, transfer.bytes, number);
      TransferSink sink(tree, manifest, transfer, &arrivals, &verdicts);
      const Step got = link.Receive(sink);
      observer->TransferEnds(sink.SettleRest());
      for (const Piece& piece : transfer.pieces)
        if (piece.last && verdicts[piece.index].verdict == Verdict::Ok)
          report.bytesSent += manifest.entries[piece.index].size;
      if (got.outcome == Outcome::Done) continue;
      // A receive that found no sender: it is gone or stopped. What was
      // placed goes to disk before the batch ends.
      if (StopSignal != 0 || !got.peerCame) {
        tree.Flush(&reason);
        for (const auto& [index, line] : verdicts) report.copied += line.verdict == Verdict::Ok ? 1 : 0;
        if (StopSignal != 0) return Ended(std::move(report), Report::End::Stopped, "interrupted");
        return Ended(std::move(report), Report::End::Broken, "the sender stopped sending");
      }
    }
    for (const std::uint32_t index : round) receipt.lines.push_back(verdicts[index]);
    const bool last = number == kMaxRounds;
    bool anyDamaged = false;
    for (const ReceiptLine& l : receipt.lines) anyDamaged |= l.verdict == Verdict::Damaged;
    if (!anyDamaged || last) tree.SetDirectoryTimes(manifest);
    // The receipt is the promise: nothing is called ok before it is on disk.
    if (!tree.Flush(&reason)) {
      for (ReceiptLine& l : receipt.lines)
        if (l.verdict == Verdict::Ok) l = ReceiptLine{l.index, Verdict::Failed, "it could not be flushed: " + reason};
    }
    for (const ReceiptLine& l : receipt.lines) {
      const std::string& path = manifest.entries[l.index].path;
      if (l.verdict == Verdict::Ok) ++report.copied;
      if (l.verdict == Verdict::Failed) report.failures.push_back(Failure{path, l.reason});
      if (l.verdict == Verdict::Damaged) {
        ++report.damagedArrivals;
        if (last) report.failures.push_back(Failure{path, std::string(msg::DamagedOnEveryRound)});
        else again.push_back(l.index);
      }
    }
    if (SendDocument(link, kReceiptName, EncodeReceipt(receipt)).outcome != Outcome::Done)
      return Ended(std::move(report), StopSignal ? Report::End::Stopped : Report::End::Broken,
                   "the receipt of round " + std::to_string(number) + " could not be sent");
    report.resent += again.size();
    round = std::move(again);
  }
  report.end = Report::End::Done;
  return report;
}

}  // namespace morvane::batch
