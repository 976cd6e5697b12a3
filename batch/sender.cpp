#include "batch/sender.h"

#include <map>
#include <memory>

#include "batch/document_transfer.h"
#include "batch/messages.h"
#include "batch/plan.h"
#include "batch/sending_pieces.h"
#include "batch/tally.h"
#include "port/wait.h"
#include "text/terminal_text.h"
#include "transfer/messages.h"

namespace morvane::batch {
namespace {

// The sender's sequence, step by step; each step false once the batch ended
// (report_ says how).
class BatchSend {
 public:
  BatchSend(Link& link, const SendList& list, Observer& observer)
      : link_(link), list_(list), manifest_(list.manifest), observer_(observer), files_(list) {}
  Report Run();

 private:
  bool SendManifest();
  // The answer, read into the report; the first round's files into next_.
  bool TakeAnswer();
  // Every transfer of round `number`.
  bool SendRound(int number);
  bool SendBundle(const Transfer& transfer);
  bool SendPart(const Transfer& transfer);
  // The receipt of round `number`, read into the report; the next round's
  // files into next_.
  bool TakeReceipt(int number);
  // The next files of the round that the receiver holds a part of, while
  // fewer than kPartChecksAhead are held: opened now, their parts checked on
  // threads of their own while the transfers before their last one go. (A
  // file is let go after its last transfer.)
  void StartPartChecks();
  SourceFile& FileFor(std::uint32_t index);
  // What the sender found of a file it read (a status other than Sent):
  // known for the tally, said once.
  void Know(std::uint32_t index, PieceStatus status);
  // A step that did not end well: a stop on either side, the peer's
  // silence, or a step that broke (`what` failed).
  bool StepFailed(const Step& step, const std::string& what);
  // After a stop: the stop exchange and the receiver's closing document.
  bool Close();
  void TakeClosing(const std::string& text);
  bool End(Report::End end, std::string problem) {
    report_ = Ended(std::move(report_), end, std::move(problem));
    return false;
  }

  Link& link_;
  const SendList& list_;
  const Manifest& manifest_;
  Observer& observer_;
  ListedFiles files_;
  Report report_;
  Report beforeAnswer_;                // the report before the answer was read
  bool haveAnswer_ = false;
  NextRound next_;                     // the files the next round carries
  std::vector<RoundFile> round_;       // those of the round under way
  std::map<std::uint32_t, Sha256Digest> partDigests_;  // of the parts round_ goes on from
  int number_ = 0;                     // the round under way, or next to come
  SenderKnows known_;
  // Files sent from a part, each with the check of that part: a few at a
  // time, not the round's every one (a descriptor, a thread and a buffer
  // each).
  struct PartFile {
    SourceFile file;
    std::unique_ptr<PartCheck> check;
  };
  static constexpr std::size_t kPartChecksAhead = 4;
  std::map<std::uint32_t, std::unique_ptr<PartFile>> held_;
  std::size_t nextCheck_ = 0;  // the first file of round_ not yet looked at for a check
  SourceFile current_;
  std::uint32_t currentIndex_ = UINT32_MAX;
  std::uint64_t sentSinceReceipt_ = 0;  // files whose last piece went since the last receipt
};

Report BatchSend::Run() {
  CountManifest(manifest_, &report_);
  link_.WatchPeer(true);
  if (SendManifest() && TakeAnswer()) {
    RoundRule rule;
    bool going = true;
    for (int number = 1; going && !next_.files.empty(); ++number) {
      going = SendRound(number) && TakeReceipt(number);
      if (going && rule.Ends(next_, manifest_, &report_)) next_.files.clear();
    }
    if (going) report_.end = Report::End::Done;
  }
  // A batch that broke off is left in the stop state: the peer learns it.
  if (report_.end == Report::End::Broken) link_.LeaveStopState();
  link_.EndWatch();
  return std::move(report_);
}

bool BatchSend::SendManifest() {
  const Step sent = SendDocument(link_, kManifestName, EncodeManifest(manifest_));
  if (sent.outcome == Outcome::Done) return true;
  if (!sent.peerCame) return End(Report::End::Broken, std::string(msg::ReceiverDidNotCome));
  // The receiver says why too: both name the document.
  if (sent.outcome == Outcome::NoAnswer)
    return End(Report::End::NoAnswer, msg::StepFailed("the manifest could not be sent", msg::NoAnswerFromPeer));
  return StepFailed(sent, "the manifest could not be sent");
}

bool BatchSend::TakeAnswer() {
  DocumentSink sink(kAnswerName);
  const Step answered = link_.Receive(sink);
  if (!sink.Finished()) {
    if (!answered.peerCame && answered.outcome != Outcome::Interrupted && answered.outcome != Outcome::PeerStopped)
      return End(Report::End::Broken, std::string(msg::NoAnswer));
    return StepFailed(answered, "the answer did not arrive whole");
  }
  if (!sink.Problem().empty()) return End(Report::End::Broken, msg::DocumentProblem("answer", sink.Problem()));
  if (const auto version = VersionOf(sink.Text()); version && *version != kFormatVersion) {
    const auto refusal = RefusalOf(sink.Text());
    return End(refusal ? Report::End::Refused : Report::End::Broken, msg::ReceiverSpeaks(*version, refusal.value_or("")));
  }
  Answer answer;
  if (const auto problem = ParseAnswer(sink.Text(), manifest_, &answer))
    return End(Report::End::Broken, msg::DocumentProblem("answer", *problem));
  if (answer.refusal) return End(Report::End::Refused, *answer.refusal);
  beforeAnswer_ = report_;
  haveAnswer_ = true;
  next_ = TallyAnswer(manifest_, answer, &report_);
  observer_.Planned(next_.files.size(), next_.bytes);
  number_ = 1;
  if (answered.outcome != Outcome::Done) return StepFailed(answered, "the answer did not arrive whole");
  return true;
}

void BatchSend::StartPartChecks() {
  for (; held_.size() < kPartChecksAhead && nextCheck_ < round_.size(); ++nextCheck_) {
    const RoundFile& f = round_[nextCheck_];
    if (f.from == 0) continue;
    auto held = std::make_unique<PartFile>();
    held->file.Open(files_, list_, f.index);
    held->check = std::make_unique<PartCheck>(held->file.Descriptor(), HeldPart{f.from, partDigests_.at(f.index)});
    held_[f.index] = std::move(held);
  }
}

SourceFile& BatchSend::FileFor(std::uint32_t index) {
  if (const auto held = held_.find(index); held != held_.end()) return held->second->file;
  if (currentIndex_ != index) {
    current_.Open(files_, list_, index);
    currentIndex_ = index;
  }
  return current_;
}

void BatchSend::Know(std::uint32_t index, PieceStatus status) {
  // A part that differs is the receiver's to report (damaged): the file goes again.
  if (status == PieceStatus::Sent || status == PieceStatus::PartDiffers || known_.count(index) != 0) return;
  const ReceiptLine line = msg::LineForStatus(index, status);
  observer_.Said((line.verdict == Verdict::Withdrawn ? "Withdrawn: \"" : "Not sent: \"") +
                 EscapeForTerminal(manifest_.entries[index].path) + "\": " + line.reason);
  known_[index] = line;
}

bool BatchSend::SendRound(int number) {
  number_ = number;
  round_ = next_.files;
  partDigests_ = next_.partDigests;
  held_.clear();
  nextCheck_ = 0;
  for (const Transfer& transfer : PlanRound(manifest_, round_, number)) {
    StartPartChecks();
    observer_.TransferBegins(manifest_.entries[transfer.pieces.front().index].path, transfer.bytes, number);
    const bool ok = transfer.bundle ? SendBundle(transfer) : SendPart(transfer);
    const std::uint64_t ended = transfer.FilesEnded();
    observer_.TransferEnds(ended);
    if (!ok) return false;
    sentSinceReceipt_ += ended;
  }
  current_.Close();
  currentIndex_ = UINT32_MAX;
  return true;
}

bool BatchSend::SendBundle(const Transfer& transfer) {
  BundleData data(files_, list_, transfer);
  SendSource source{std::string(kFileName), manifest_.entries[transfer.pieces.front().index].path, -1,
                    static_cast<std::int32_t>(transfer.Size()), &data};
  const Step step = link_.Send(source);
  const std::vector<PieceStatus>& statuses = data.Statuses();
  for (std::size_t i = 0; i < statuses.size(); ++i) Know(transfer.pieces[i].index, statuses[i]);
  // A block damaged too often ends only this transfer: its files go again.
  if (step.outcome == Outcome::Done || step.outcome == Outcome::TooManyAttempts) return true;
  return StepFailed(step, "a transfer of files could not be sent");
}

bool BatchSend::SendPart(const Transfer& transfer) {
  const Piece& piece = transfer.pieces.front();
  SourceFile& file = FileFor(piece.index);
  PieceStatus last = PieceStatus::Sent;
  const auto held = held_.find(piece.index);
  if (piece.last && held != held_.end()) {
    // The file's last transfer says whether the receiver's part is its
    // beginning: the check must be done by then.
    PartCheck& check = *held->second->check;
    if (!check.Done()) link_.Work([&] { check.Wait(); });
    if (!check.Agrees()) last = PieceStatus::PartDiffers;
  }
  PartData data(file, piece, last);
  SendSource source{std::string(kFileName), manifest_.entries[piece.index].path, -1,
                    static_cast<std::int32_t>(transfer.Size()), &data};
  const Step step = link_.Send(source);
  Know(piece.index, data.Sent());
  if (piece.last && &file == &current_) {
    current_.Close();
    currentIndex_ = UINT32_MAX;
  }
  if (piece.last && held != held_.end()) held_.erase(held);
  if (step.outcome == Outcome::Done || step.outcome == Outcome::TooManyAttempts) return true;
  return StepFailed(step, "a transfer of files could not be sent");
}

bool BatchSend::TakeReceipt(int number) {
  DocumentSink sink(kReceiptName);
  const Step got = link_.Receive(sink);
  const std::string what = "the receipt of round " + std::to_string(number) + " did not arrive whole";
  if (!sink.Finished()) return StepFailed(got, what);
  Receipt receipt;
  if (!sink.Problem().empty()) return End(Report::End::Broken, msg::DocumentProblem("receipt", sink.Problem()));
  if (const auto problem = ParseReceipt(sink.Text(), manifest_, number, Indices(round_), &receipt))
    return End(Report::End::Broken, msg::DocumentProblem("receipt", *problem));
  next_ = TallyReceipt(manifest_, round_, receipt, &report_, known_);
  report_.resent += next_.files.size();
  sentSinceReceipt_ = 0;
  number_ = number + 1;
  if (got.outcome != Outcome::Done) return StepFailed(got, what);
  return true;
}

bool BatchSend::StepFailed(const Step& step, const std::string& what) {
  if (step.outcome == Outcome::Interrupted || step.outcome == Outcome::PeerStopped) return Close();
  report_.unconfirmed = sentSinceReceipt_;
  if (step.outcome == Outcome::NoAnswer) return End(Report::End::NoAnswer, std::string(msg::NoAnswerFromPeer));
  return End(Report::End::Broken, msg::StepFailed(what, step.status));
}

bool BatchSend::Close() {
  // The stop is this side's (a signal) or the peer's. The exchange runs with
  // the signal set aside; a second one ends the process at once.
  const int signal = StopSignal;
  StopSignal = 0;
  current_.Close();
  held_.clear();
  if (link_.MeetStop()) {
    DocumentSink sink;
    link_.Receive(sink);
    if (sink.Finished() && sink.Problem().empty()) TakeClosing(sink.Text());
    else report_.unconfirmed = sentSinceReceipt_;
  } else {
    report_.unconfirmed = sentSinceReceipt_;
  }
  if (signal != 0) link_.LeaveStopState();
  StopSignal = signal;
  return End(Report::End::PeerStopped, std::string(msg::PeerStopped));
}

void BatchSend::TakeClosing(const std::string& text) {
  Answer answer;
  if (!ParseAnswer(text, manifest_, &answer) && answer.refusal) {
    // The answer had not gone across: nothing was made.
    if (haveAnswer_) report_ = beforeAnswer_;
    return;
  }
  if (!haveAnswer_) return;
  Receipt receipt;
  if (ParseReceipt(text, manifest_, number_, Indices(next_.files), &receipt)) return;  // not this round's: nothing new
  TallyReceipt(manifest_, next_.files, receipt, &report_, known_, false);
  sentSinceReceipt_ = 0;
}

}  // namespace

Report SendBatch(Link& link, const SendList& list, Observer* observer) {
  return BatchSend(link, list, observer ? *observer : NoObserver()).Run();
}

}  // namespace morvane::batch
