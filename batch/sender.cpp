#include "batch/sender.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "batch/document_transfer.h"
#include "batch/messages.h"
#include "batch/plan.h"
#include "batch/tally.h"
#include "port/wait.h"
#include "transfer/file_io.h"

namespace morvane::batch {
namespace {

// Waits for the peer's turnaround, each of PhasePollLimit reads, that a
// receipt may take to come.
constexpr int kReceiptWaits = 4;

// Opens entry `index` to send it; -1 with the reason when it cannot be
// read as it was listed (gone, changed since).
int OpenAsListed(const SendList& list, std::uint32_t index, std::string* reason) {
  const Entry& e = list.manifest.entries[index];
  const int fd = OpenListed(list, index, reason);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != e.size ||
      st.st_mtim.tv_sec != e.mtimeSeconds || static_cast<std::uint32_t>(st.st_mtim.tv_nsec) != e.mtimeNanoseconds) {
    *reason = "it changed after it was listed";
    ::close(fd);
    return -1;
  }
  return fd;
}

// Reads all `length` bytes at `offset`; false with the reason otherwise.
bool ReadAt(int fd, std::uint64_t offset, char* into, std::uint64_t length, std::string* reason) {
  for (std::uint64_t got = 0; got < length;) {
    const ssize_t n = ::pread(fd, into + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *reason = n < 0 ? ErrnoText(errno) : std::string("it changed after it was listed");
      return false;
    }
    got += static_cast<std::uint64_t>(n);
  }
  return true;
}

// Sends one transfer of the round's plan. A file that cannot be read as it
// was listed goes as zeros of its planned length, so that the two sides
// stay in step (the receiver finds it damaged); its reason goes into
// *unreadable. False when the receiver took no part.
bool SendTransfer(Link& link, const SendList& list, const Transfer& transfer,
                  std::map<std::uint32_t, std::string>* unreadable) {
  const Manifest& manifest = list.manifest;
  const Piece& first = transfer.pieces.front();
  std::string reason;
  if (manifest.entries[first.index].size >= manifest.bundleSize) {
    // A part of a larger file, read from the file itself.
    const int fd = OpenAsListed(list, first.index, &reason);
    if (fd >= 0 && ::lseek(fd, static_cast<off_t>(first.offset), SEEK_SET) < 0) reason = ErrnoText(errno);
    // What cannot be read goes as zeros of the planned length (a file with
    // a hole, nothing in memory): the receiver reads the planned size.
    const int from = reason.empty() ? fd : ::memfd_create("morvane-batch-zeros", MFD_CLOEXEC);
    if (from >= 0 && from != fd && ::ftruncate(from, static_cast<off_t>(first.length)) != 0)
      reason += " (and no zeros could be made in its place: " + ErrnoText(errno) + ")";
    const Step step = link.Send(SendSource{std::string(kFileName), manifest.entries[first.index].path, from,
                                           static_cast<std::int32_t>(first.length)});
    if (from >= 0 && from != fd) ::close(from);
    if (fd >= 0) ::close(fd);
    if (!reason.empty()) (*unreadable)[first.index] = reason;
    return step.peerCame;
  }
  // Whole small files, one after the other.
  std::string bytes(static_cast<std::size_t>(transfer.bytes), '\0');
  std::uint64_t at = 0;
  for (const Piece& piece : transfer.pieces) {
    reason.clear();
    const int fd = OpenAsListed(list, piece.index, &reason);
    if (fd >= 0) {
      ReadAt(fd, 0, bytes.data() + at, piece.length, &reason);
      ::close(fd);
    }
    if (!reason.empty()) {
      std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                bytes.begin() + static_cast<std::ptrdiff_t>(at + piece.length), '\0');
      (*unreadable)[piece.index] = reason;
    }
    at += piece.length;
  }
  return SendBytes(link, kFileName, bytes).peerCame;
}

// The sender's sequence, step by step; each step false once the batch ended
// (report_ says how).
class BatchSend {
 public:
  BatchSend(Link& link, const SendList& list, Observer& observer) : link_(link), list_(list), observer_(observer) {}
  Report Run();

 private:
  bool SendManifest();
  // The answer, read into the report; the first round's files into round_.
  bool TakeAnswer();
  // Every transfer of round `number`.
  bool SendRound(int number);
  // The receipt of round `number`, read into the report; the next round's
  // files into round_.
  bool TakeReceipt(int number);
  bool End(Report::End end, std::string problem) {
    report_ = Ended(std::move(report_), end, std::move(problem));
    return false;
  }

  Link& link_;
  const SendList& list_;
  Observer& observer_;
  Report report_;
  std::vector<std::uint32_t> round_;
  std::map<std::uint32_t, std::string> unreadable_;  // files that could not be read as listed
};

Report BatchSend::Run() {
  report_.notes = list_.notes;
  report_.failures = list_.unlisted;
  CountEntries(list_.manifest, &report_);
  report_.files += list_.unlisted.size();
  if (!SendManifest() || !TakeAnswer()) return std::move(report_);
  for (int number = 1; number <= kMaxRounds && !round_.empty(); ++number)
    if (!SendRound(number) || !TakeReceipt(number)) return std::move(report_);
  report_.end = Report::End::Done;
  return std::move(report_);
}

bool BatchSend::SendManifest() {
  const Step sent = SendDocument(link_, kManifestName, EncodeManifest(list_.manifest));
  if (sent.outcome == Outcome::Done) return true;
  return End(Report::End::Broken, sent.peerCame ? "the manifest could not be sent" : "the receiver did not come");
}

bool BatchSend::TakeAnswer() {
  DocumentSink sink(kAnswerName);
  const Step answered = link_.Receive(sink);
  if (answered.outcome != Outcome::Done)
    return End(Report::End::Broken, answered.peerCame ? "the answer did not arrive whole (" + answered.status + ")"
                                                       : std::string(msg::NoAnswer));
  Answer answer;
  if (!sink.Problem().empty()) return End(Report::End::Broken, msg::DocumentProblem("answer", sink.Problem()));
  if (const auto problem = ParseAnswer(sink.Text(), list_.manifest, &answer))
    return End(Report::End::Broken, msg::DocumentProblem("answer", *problem));
  if (answer.refusal) return End(Report::End::Refused, *answer.refusal);
  const FirstRound first = TallyAnswer(list_.manifest, answer.lines, &report_);
  round_ = first.files;
  observer_.Planned(round_.size(), first.bytes);
  return true;
}

bool BatchSend::SendRound(int number) {
  const Manifest& manifest = list_.manifest;
  for (const Transfer& transfer : PlanRound(manifest, round_)) {
    observer_.TransferBegins(manifest.entries[transfer.pieces.front().index].path, transfer.bytes, number);
    const bool came = SendTransfer(link_, list_, transfer, &unreadable_);
    std::uint64_t ended = 0;
    for (const Piece& piece : transfer.pieces) ended += piece.last ? 1 : 0;
    observer_.TransferEnds(ended);
    if (!came) return End(Report::End::Broken, "the receiver stopped receiving");
    report_.bytesSent += transfer.bytes;
  }
  return true;
}

bool BatchSend::TakeReceipt(int number) {
  // The receiver flushes everything before its receipt; on a slow disk
  // that may outlast one wait for the peer.
  DocumentSink sink(kReceiptName);
  Step got = link_.Receive(sink);
  for (int wait = 1; wait < kReceiptWaits && !got.peerCame && StopSignal == 0; ++wait) got = link_.Receive(sink);
  if (got.outcome != Outcome::Done)
    return End(Report::End::Broken,
               "the receipt of round " + std::to_string(number) + " did not arrive (" + got.status + ")");
  Receipt receipt;
  if (!sink.Problem().empty()) return End(Report::End::Broken, msg::DocumentProblem("receipt", sink.Problem()));
  if (const auto problem = ParseReceipt(sink.Text(), list_.manifest, number, round_, &receipt))
    return End(Report::End::Broken, msg::DocumentProblem("receipt", *problem));
  round_ = TallyReceipt(list_.manifest, receipt, number, &report_, unreadable_);
  report_.resent += round_.size();
  return true;
}

}  // namespace

Report SendBatch(Link& link, const SendList& list, Observer* observer) {
  return BatchSend(link, list, observer ? *observer : NoObserver()).Run();
}

}  // namespace morvane::batch
