#include "batch/receiver.h"

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <memory>

#include "batch/answering.h"
#include "batch/arrivals.h"
#include "batch/document_transfer.h"
#include "batch/documents.h"
#include "batch/messages.h"
#include "batch/plan.h"
#include "batch/receiving_tree.h"
#include "batch/tally.h"
#include "port/wait.h"
#include "transfer/receiving_file.h"

namespace morvane::batch {
namespace {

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

// The receiver's sequence once the manifest has come, step by step; each
// step false once the batch ended (report_ says how).
class BatchReceive {
 public:
  BatchReceive(Link& link, Observer& observer) : link_(link), observer_(observer) {}
  Report Run(const std::string& manifestText, const std::string& unpacking);

 private:
  // The manifest read, or the batch refused.
  bool ReadManifest(const std::string& manifestText, const std::string& unpacking);
  // The answer decided and sent; the first round's files into round_.
  bool SendAnswer();
  // Every transfer of round `number`, each file settled as it ends; the
  // round's verdicts into receipt_.
  bool ReceiveRound(int number);
  // Everything on disk, then the receipt of round `number`; the next
  // round's files into round_.
  bool SendReceipt(int number);
  // Sends the answer that refuses the batch, and ends with the reason.
  bool Refuse(const std::string& id, const std::string& reason);
  bool End(Report::End end, std::string problem) {
    report_ = Ended(std::move(report_), end, std::move(problem));
    return false;
  }

  Link& link_;
  Observer& observer_;
  Report report_;
  Manifest manifest_;
  ReceivingTree tree_;
  std::vector<std::uint32_t> round_;
  Receipt receipt_;
};

Report BatchReceive::Run(const std::string& manifestText, const std::string& unpacking) {
  if (!ReadManifest(manifestText, unpacking) || !SendAnswer()) return std::move(report_);
  for (int number = 1; number <= kMaxRounds && !round_.empty(); ++number)
    if (!ReceiveRound(number) || !SendReceipt(number)) return std::move(report_);
  report_.end = Report::End::Done;
  return std::move(report_);
}

bool BatchReceive::Refuse(const std::string& id, const std::string& reason) {
  Answer answer;
  answer.batchId = id;
  answer.refusal = reason;
  SendDocument(link_, kAnswerName, EncodeAnswer(answer));
  return End(Report::End::Refused, reason);
}

bool BatchReceive::ReadManifest(const std::string& manifestText, const std::string& unpacking) {
  if (!unpacking.empty()) return Refuse(IdOfFirstLine(manifestText), msg::DocumentProblem("manifest", unpacking));
  if (const auto problem = ParseManifest(manifestText, &manifest_))
    return Refuse(IdOfFirstLine(manifestText), msg::DocumentProblem("manifest", *problem));
  CountEntries(manifest_, &report_);
  std::string reason;
  if (!tree_.Open(&reason)) return Refuse(manifest_.batchId, reason);
  return true;
}

bool BatchReceive::SendAnswer() {
  Decision decision = DecideAnswer(tree_, manifest_, &report_);
  if (decision.refusal) return Refuse(manifest_.batchId, *decision.refusal);
  round_ = std::move(decision.first.files);
  // Nothing to move: the directories are as listed once the answer goes.
  std::string reason;
  if (round_.empty()) {
    tree_.SetDirectoryTimes(manifest_);
    if (!tree_.Flush(&reason)) return Refuse(manifest_.batchId, reason);
  }
  if (SendDocument(link_, kAnswerName, EncodeAnswer(decision.answer)).outcome != Outcome::Done)
    return End(Report::End::Broken, "the answer could not be sent");
  observer_.Planned(round_.size(), decision.first.bytes);
  return true;
}

bool BatchReceive::ReceiveRound(int number) {
  receipt_ = Receipt{};
  receipt_.batchId = manifest_.batchId;
  receipt_.round = number;
  // Every file's arrival for the round, settled as soon as its last piece
  // is in; the receipt lists them in the round's order.
  Arrivals arrivals;
  std::map<std::uint32_t, ReceiptLine> verdicts;
  for (const Transfer& transfer : PlanRound(manifest_, round_)) {
    observer_.TransferBegins(manifest_.entries[transfer.pieces.front().index].path, transfer.bytes, number);
    TransferSink sink(tree_, manifest_, transfer, &arrivals, &verdicts);
    const Step got = link_.Receive(sink);
    observer_.TransferEnds(sink.SettleRest());
    for (const Piece& piece : transfer.pieces)
      if (piece.last && verdicts[piece.index].verdict == Verdict::Ok)
        report_.bytesSent += manifest_.entries[piece.index].size;
    if (got.outcome == Outcome::Done) continue;
    // A receive that found no sender: it is gone or stopped. What was
    // placed goes to disk before the batch ends.
    if (StopSignal != 0 || !got.peerCame) {
      std::string reason;
      tree_.Flush(&reason);
      for (const auto& [index, line] : verdicts) report_.copied += line.verdict == Verdict::Ok ? 1 : 0;
      return End(Report::End::Broken, "the sender stopped sending");
    }
  }
  for (const std::uint32_t index : round_) receipt_.lines.push_back(verdicts[index]);
  return true;
}

bool BatchReceive::SendReceipt(int number) {
  bool anyDamaged = false;
  for (const ReceiptLine& l : receipt_.lines) anyDamaged |= l.verdict == Verdict::Damaged;
  if (!anyDamaged || number == kMaxRounds) tree_.SetDirectoryTimes(manifest_);
  // The receipt is the promise: nothing is called ok before it is on disk.
  std::string reason;
  if (!tree_.Flush(&reason)) {
    for (ReceiptLine& l : receipt_.lines)
      if (l.verdict == Verdict::Ok) l = ReceiptLine{l.index, Verdict::Failed, "it could not be flushed: " + reason};
  }
  std::vector<std::uint32_t> again = TallyReceipt(manifest_, receipt_, number, &report_);
  if (SendDocument(link_, kReceiptName, EncodeReceipt(receipt_)).outcome != Outcome::Done)
    return End(Report::End::Broken, "the receipt of round " + std::to_string(number) + " could not be sent");
  report_.resent += again.size();
  round_ = std::move(again);
  return true;
}

}  // namespace

Report ReceiveBatch(Link& link, const std::string& manifestText, Observer* observer, const std::string& unpacking) {
  return BatchReceive(link, observer ? *observer : NoObserver()).Run(manifestText, unpacking);
}

}  // namespace morvane::batch

