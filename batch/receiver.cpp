#include "batch/receiver.h"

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
#include "transfer/messages.h"

namespace morvane::batch {
namespace {

// The receiver's sequence once the manifest has come, step by step; each
// step false once the batch ended (report_ says how).
class BatchReceive {
 public:
  BatchReceive(Link& link, Observer& observer) : link_(link), observer_(observer) {}
  Report Run(const std::string& manifestText, const std::string& unpacking);

 private:
  // The manifest read, or the batch refused.
  bool ReadManifest(const std::string& manifestText, const std::string& unpacking);
  // The answer decided and sent; the first round's files into next_.
  bool SendAnswer();
  // Every transfer of round `number`, each file settled as it ends.
  bool ReceiveRound(int number);
  // Everything on disk, then the receipt of round `number`; the next
  // round's files into next_.
  bool SendReceipt(int number);
  // What the round under way has settled, placed and on disk, as its
  // receipt (reached as far as it got).
  Receipt RoundReceipt(int number);
  // Sends the answer that refuses the batch (in `version`), and ends.
  bool Refuse(const std::string& id, const std::string& reason, int version = kFormatVersion);
  bool StepFailed(const Step& step, const std::string& what);
  // After a stop: the stop exchange and the closing document.
  bool Close();
  bool End(Report::End end, std::string problem) {
    report_ = Ended(std::move(report_), end, std::move(problem));
    return false;
  }

  Link& link_;
  Observer& observer_;
  Report report_;
  Manifest manifest_;
  ReceivingTree tree_;
  bool treeOpen_ = false;
  bool answerSent_ = false;
  std::vector<RoundFile> round_;  // the round under way
  NextRound next_;
  int number_ = 0;
  std::unique_ptr<RoundArrivals> arrivals_;
  std::optional<Receipt> unsent_;  // a receipt whose transfer did not end well
};

Report BatchReceive::Run(const std::string& manifestText, const std::string& unpacking) {
  link_.WatchPeer(false);
  if (ReadManifest(manifestText, unpacking) && SendAnswer()) {
    RoundRule rule;
    bool going = true;
    for (int number = 1; going && !next_.files.empty(); ++number) {
      going = ReceiveRound(number) && SendReceipt(number);
      if (going && rule.Ends(next_, manifest_, &report_)) next_.files.clear();
    }
    if (going) report_.end = Report::End::Done;
  }
  arrivals_.reset();
  // However it ended, every directory gets its own mode and time.
  if (treeOpen_) tree_.SetDirectoryTimes(manifest_);
  // A batch that broke off is left in the stop state: the peer learns it.
  if (report_.end == Report::End::Broken) link_.LeaveStopState();
  link_.EndWatch();
  return std::move(report_);
}

bool BatchReceive::Refuse(const std::string& id, const std::string& reason, int version) {
  SendDocument(link_, kAnswerName, EncodeRefusal(version, id, reason));
  return End(Report::End::Refused, reason);
}

bool BatchReceive::ReadManifest(const std::string& manifestText, const std::string& unpacking) {
  const std::string id = IdOfFirstLine(manifestText);
  if (!unpacking.empty()) return Refuse(id, msg::DocumentProblem("manifest", unpacking));
  if (const auto version = VersionOf(manifestText); version && *version != kFormatVersion)
    return Refuse(id, msg::VersionRefusal(*version), *version == 1 ? 1 : kFormatVersion);
  if (const auto problem = ParseManifest(manifestText, &manifest_))
    return Refuse(id, msg::DocumentProblem("manifest", *problem));
  CountManifest(manifest_, &report_);
  std::string reason;
  if (!tree_.Open(&reason)) return Refuse(manifest_.batchId, reason);
  treeOpen_ = true;
  return true;
}

bool BatchReceive::SendAnswer() {
  Answer answer;
  link_.Work([&] { answer = DecideAnswer(tree_, manifest_); });
  if (answer.refusal) return Refuse(manifest_.batchId, *answer.refusal);
  if (StopSignal != 0) return Close();
  const Step sent = SendDocument(link_, kAnswerName, EncodeAnswer(answer, manifest_));
  if (sent.outcome != Outcome::Done) return StepFailed(sent, "the answer could not be sent");
  // Counted once it went across: a batch whose answer did not counts none of it.
  next_ = TallyAnswer(manifest_, answer, &report_);
  answerSent_ = true;
  number_ = 1;
  observer_.Planned(next_.files.size(), next_.bytes);
  return true;
}

bool BatchReceive::ReceiveRound(int number) {
  number_ = number;
  round_ = next_.files;
  arrivals_ = std::make_unique<RoundArrivals>(tree_, manifest_, round_);
  for (const Transfer& transfer : PlanRound(manifest_, round_, number)) {
    observer_.TransferBegins(manifest_.entries[transfer.pieces.front().index].path, transfer.bytes, number);
    TransferSink sink(*arrivals_, transfer);
    const Step got = link_.Receive(sink);
    observer_.TransferEnds(sink.FilesEnded());
    // A block damaged too often ends only this transfer: its files go again.
    if (got.outcome != Outcome::Done && got.outcome != Outcome::TooManyAttempts)
      return StepFailed(got, "a transfer of files did not arrive whole");
  }
  return true;
}

Receipt BatchReceive::RoundReceipt(int number) {
  Receipt receipt;
  receipt.batchId = manifest_.batchId;
  receipt.round = number;
  receipt.files = round_.size();
  if (!arrivals_) return receipt;
  // The receipt is the promise: nothing is called ok before it is on disk.
  std::string reason;
  bool flushed = false;
  link_.Work([&] {
    arrivals_->DrainPlacer();
    flushed = tree_.Flush(&reason);
  });
  std::vector<ReceiptLine> notOk;
  receipt.reached = arrivals_->TakeSettled(&notOk);
  if (flushed) {
    receipt.lines = std::move(notOk);
    return receipt;
  }
  // Nothing is ok that is not on disk.
  auto line = notOk.begin();
  for (std::size_t i = 0; i < receipt.reached; ++i) {
    if (line != notOk.end() && line->index == round_[i].index) receipt.lines.push_back(std::move(*line++));
    else receipt.lines.push_back(ReceiptLine{round_[i].index, Verdict::Failed, "it could not be flushed: " + reason, 0, {}});
  }
  return receipt;
}

bool BatchReceive::SendReceipt(int number) {
  const Receipt receipt = RoundReceipt(number);
  arrivals_.reset();
  const Step sent = SendDocument(link_, kReceiptName, EncodeReceipt(receipt));
  if (sent.outcome != Outcome::Done) {
    // Counted where the batch ends, as the sender counts it then.
    unsent_ = receipt;
    return StepFailed(sent, "the receipt of round " + std::to_string(number) + " could not be sent");
  }
  next_ = TallyReceipt(manifest_, round_, receipt, &report_);
  report_.resent += next_.files.size();
  number_ = number + 1;
  round_ = next_.files;  // a stop before the next round closes it with nothing reached
  return true;
}

bool BatchReceive::StepFailed(const Step& step, const std::string& what) {
  if (step.outcome == Outcome::Interrupted || step.outcome == Outcome::PeerStopped) return Close();
  // What is in place stays, and is counted as a rerun will find it.
  if (arrivals_ || unsent_) TallyReceipt(manifest_, round_, unsent_ ? *unsent_ : RoundReceipt(number_), &report_, {}, false);
  arrivals_.reset();
  if (step.outcome == Outcome::NoAnswer) return End(Report::End::NoAnswer, std::string(msg::NoAnswerFromPeer));
  return End(Report::End::Broken, msg::StepFailed(what, step.status));
}

bool BatchReceive::Close() {
  // The stop is this side's (a signal) or the peer's. The exchange runs with
  // the signal set aside; a second one ends the process at once.
  const int signal = StopSignal;
  StopSignal = 0;
  const bool met = link_.MeetStop();
  if (met) link_.HoldBeforeClosing();
  if (!answerSent_) {
    // Nothing was made: the batch is refused, its directories removed.
    tree_.RemoveMadeDirectories();
    if (met)
      SendDocument(link_, kAnswerName, EncodeRefusal(kFormatVersion, manifest_.batchId, std::string(msg::StoppedBeforeAnswer)));
  } else {
    const Receipt closing = unsent_ ? *unsent_ : RoundReceipt(number_);
    TallyReceipt(manifest_, round_, closing, &report_, {}, false);
    arrivals_.reset();
    if (met) SendDocument(link_, kReceiptName, EncodeReceipt(closing));
  }
  if (signal != 0) link_.LeaveStopState();
  StopSignal = signal;
  return End(met ? Report::End::PeerStopped : Report::End::NoAnswer,
             std::string(met ? msg::PeerStopped : msg::NoAnswerFromPeer));
}

}  // namespace

Report ManifestNotReceived(Link& link, const std::string& partial, Outcome outcome, const std::string& status) {
  Report report;
  if (outcome == Outcome::Interrupted || outcome == Outcome::PeerStopped) {
    const int signal = StopSignal;
    StopSignal = 0;
    if (link.MeetStop()) {
      link.HoldBeforeClosing();
      SendDocument(link, kAnswerName, EncodeRefusal(kFormatVersion, IdOfFirstLine(partial), std::string(msg::StoppedBeforeAnswer)));
    }
    if (signal != 0) link.LeaveStopState();
    StopSignal = signal;
    link.EndWatch();
    return Ended(std::move(report), Report::End::PeerStopped, std::string(msg::PeerStopped));
  }
  link.EndWatch();
  const std::string why = outcome == Outcome::NoAnswer ? std::string(msg::NoAnswerFromPeer) : status;
  return Ended(std::move(report), outcome == Outcome::NoAnswer ? Report::End::NoAnswer : Report::End::Broken,
               msg::StepFailed("the manifest did not arrive whole", why));
}

Report ReceiveBatch(Link& link, const std::string& manifestText, Observer* observer, const std::string& unpacking) {
  return BatchReceive(link, observer ? *observer : NoObserver()).Run(manifestText, unpacking);
}

}  // namespace morvane::batch
