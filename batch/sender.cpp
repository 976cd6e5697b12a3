#include "batch/sender.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>

#include "batch/file_hash.h"
#include "batch/messages.h"
#include "batch/paths.h"
#include "port/wait.h"
#include "transfer/file_io.h"

namespace morvane::batch {
namespace {

constexpr int kReadFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
// Waits for the peer's turnaround, each of PhasePollLimit reads, that a
// receipt may take to come.
constexpr int kReceiptWaits = 4;

Observer kNobody;

void SetTimes(Entry* e, const struct stat& st) {
  e->mode = static_cast<std::uint32_t>(st.st_mode & 0777);
  e->mtimeSeconds = st.st_mtim.tv_sec;
  e->mtimeNanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
}

class Lister {
 public:
  Lister(SendList* list, std::uint32_t partSize) : list_(list) {
    list_->manifest.partSize = partSize;
    list_->manifest.bundleSize = std::min(kBundleSize, partSize);
  }

  // One entry found at `name` of `dirFd` (AT_FDCWD for an operand).
  void Add(int dirFd, const std::string& name, const std::string& path, const std::string& local) {
    struct stat st;
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      list_->unlisted.push_back(Failure{path, ErrnoText(errno)});
      return;
    }
    if (S_ISLNK(st.st_mode)) {
      list_->notes.push_back("not followed (a symbolic link): " + local);
      return;
    }
    if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
      list_->notes.push_back("skipped (a special file): " + local);
      return;
    }
    if (const auto problem = PathProblem(path)) {
      list_->unlisted.push_back(Failure{path, std::string(*problem)});
      return;
    }
    const int fd = ::openat(dirFd, name.c_str(), S_ISDIR(st.st_mode) ? kReadFlags | O_DIRECTORY : kReadFlags);
    struct stat opened;
    if (fd < 0 || ::fstat(fd, &opened) != 0) {
      list_->unlisted.push_back(Failure{path, ErrnoText(errno)});
      if (fd >= 0) ::close(fd);
      return;
    }
    Entry e;
    e.path = path;
    SetTimes(&e, opened);
    if (S_ISDIR(opened.st_mode)) {
      e.kind = Entry::Kind::Directory;
      Push(std::move(e), local);
      Walk(fd, path, local);
    } else if (S_ISREG(opened.st_mode)) {
      e.kind = Entry::Kind::File;
      std::string reason;
      std::uint64_t bytes = 0;
      if (!HashFile(fd, &e.sha256, &bytes, &reason)) list_->unlisted.push_back(Failure{path, reason});
      else if (bytes != static_cast<std::uint64_t>(opened.st_size))
        list_->unlisted.push_back(Failure{path, "it changed while it was read"});
      else if (bytes > kMaxFileSize)
        list_->unlisted.push_back(Failure{path, "it is larger than a batch carries (1 TiB)"});
      else {
        e.size = bytes;
        Push(std::move(e), local);
      }
    }
    ::close(fd);
  }

 private:
  void Push(Entry e, const std::string& local) {
    list_->manifest.entries.push_back(std::move(e));
    list_->sources.push_back(local);
  }

  // Everything in the open directory `fd`, sorted by name.
  void Walk(int fd, const std::string& path, const std::string& local) {
    const int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!dir) {
      if (copy >= 0) ::close(copy);
      list_->unlisted.push_back(Failure{path, ErrnoText(errno)});
      return;
    }
    std::vector<std::string> names;
    while (const dirent* d = ::readdir(dir)) {
      const std::string name = d->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) Add(fd, name, path + "/" + name, local + "/" + name);
  }

  SendList* list_;
};

// The final name of an operand: its last component, with trailing slashes
// dropped; for "." and ".." the name of the directory they stand for.
std::string OperandName(std::string operand) {
  while (operand.size() > 1 && operand.back() == '/') operand.pop_back();
  std::string name = operand.substr(operand.find_last_of('/') + 1);
  if (name == "." || name == "..") {
    char resolved[PATH_MAX];
    if (!::realpath(operand.c_str(), resolved)) return {};
    const std::string full = resolved;
    name = full.substr(full.find_last_of('/') + 1);
  }
  return name;
}

Report Ended(Report report, Report::End end, std::string problem) {
  report.end = StopSignal != 0 ? Report::End::Stopped : end;
  report.problem = StopSignal != 0 ? std::string("interrupted") : std::move(problem);
  return report;
}

// Opens entry `index` to send it; -1 with the reason when it cannot be
// read as it was listed (gone, changed since).
int OpenAsListed(const SendList& list, std::uint32_t index, std::string* reason) {
  const Entry& e = list.manifest.entries[index];
  const int fd = ::open(list.sources[index].c_str(), kReadFlags);
  if (fd < 0) {
    *reason = ErrnoText(errno);
    return -1;
  }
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

}  // namespace

bool ListOperands(const std::vector<std::string>& operands, std::uint32_t partSize, SendList* list,
                  std::string* error) {
  if (operands.empty()) {
    *error = "nothing to send";
    return false;
  }
  std::set<std::string> names;
  for (const std::string& operand : operands) {
    const std::string name = OperandName(operand);
    if (name.empty() || name == "/") {
      *error = "\"" + operand + "\" has no name to send it under";
      return false;
    }
    if (!names.insert(name).second) {
      *error = "two of the files to send have the name \"" + name + "\"";
      return false;
    }
    struct stat st;
    if (::lstat(operand.c_str(), &st) != 0) {
      *error = "cannot send \"" + operand + "\": " + ErrnoText(errno);
      return false;
    }
  }
  Lister lister(list, partSize);
  for (const std::string& operand : operands) {
    std::string trimmed = operand;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    lister.Add(AT_FDCWD, trimmed, OperandName(operand), trimmed);
  }
  if (list->manifest.entries.size() > kMaxEntries) {
    *error = "the batch would have " + std::to_string(list->manifest.entries.size()) + " entries, more than " +
             std::to_string(kMaxEntries);
    return false;
  }
  list->manifest.batchId = NewBatchId();
  return true;
}

Report SendBatch(Link& link, const SendList& list, Observer* observer) {
  if (!observer) observer = &kNobody;
  const Manifest& manifest = list.manifest;
  Report report;
  report.notes = list.notes;
  report.failures = list.unlisted;
  CountEntries(manifest, &report);
  report.files += list.unlisted.size();

  const Step sent = SendDocument(link, kManifestName, EncodeManifest(manifest));
  if (sent.outcome != Outcome::Done)
    return Ended(std::move(report), Report::End::Broken,
                 sent.peerCame ? "the manifest could not be sent" : "the receiver did not come");
  DocumentSink answerSink(kAnswerName);
  const Step answered = link.Receive(answerSink);
  if (answered.outcome != Outcome::Done)
    return Ended(std::move(report), Report::End::Broken,
                 answered.peerCame ? "the answer did not arrive whole (" + answered.status + ")"
                                     : std::string(msg::NoAnswer));
  Answer answer;
  if (!answerSink.Problem().empty())
    return Ended(std::move(report), Report::End::Broken, msg::DocumentProblem("answer", answerSink.Problem()));
  if (const auto problem = ParseAnswer(answerSink.Text(), manifest, &answer))
    return Ended(std::move(report), Report::End::Broken, msg::DocumentProblem("answer", *problem));
  if (answer.refusal) return Ended(std::move(report), Report::End::Refused, *answer.refusal);

  const FirstRound first = TallyAnswer(manifest, answer.lines, &report);
  std::vector<std::uint32_t> round = first.files;
  observer->Planned(round.size(), first.bytes);

  std::map<std::uint32_t, std::string> unreadable;  // files that could not be read as listed
  for (int number = 1; number <= kMaxRounds && !round.empty(); ++number) {
    for (const Transfer& transfer : PlanRound(manifest, round)) {
      observer->TransferBegins(manifest.entries[transfer.pieces.front().index].path, transfer.bytes, number);
      const bool came = SendTransfer(link, list, transfer, &unreadable);
      std::uint64_t ended = 0;
      for (const Piece& piece : transfer.pieces) ended += piece.last ? 1 : 0;
      observer->TransferEnds(ended);
      if (!came) return Ended(std::move(report), Report::End::Broken, "the receiver stopped receiving");
      report.bytesSent += transfer.bytes;
    }
    // The receiver flushes everything before its receipt; on a slow disk
    // that may outlast one wait for the peer.
    DocumentSink receiptSink(kReceiptName);
    Step got = link.Receive(receiptSink);
    for (int wait = 1; wait < kReceiptWaits && !got.peerCame && StopSignal == 0; ++wait)
      got = link.Receive(receiptSink);
    if (got.outcome != Outcome::Done)
      return Ended(std::move(report), Report::End::Broken,
                   "the receipt of round " + std::to_string(number) + " did not arrive (" + got.status + ")");
    Receipt receipt;
    if (!receiptSink.Problem().empty())
      return Ended(std::move(report), Report::End::Broken, msg::DocumentProblem("receipt", receiptSink.Problem()));
    if (const auto problem = ParseReceipt(receiptSink.Text(), manifest, number, round, &receipt))
      return Ended(std::move(report), Report::End::Broken, msg::DocumentProblem("receipt", *problem));
    std::vector<std::uint32_t> again;
    for (const ReceiptLine& l : receipt.lines) {
      const std::string& path = manifest.entries[l.index].path;
      const auto local = unreadable.find(l.index);
      if (l.verdict == Verdict::Ok) ++report.copied;
      else if (l.verdict == Verdict::Failed) report.failures.push_back(Failure{path, l.reason});
      else {
        // A file that could not be read goes again as empty transfers
        // (the receiver waits for it) until the rounds end, then fails
        // with its own reason.
        const bool mine = local != unreadable.end();
        if (!mine) ++report.damagedArrivals;
        if (number < kMaxRounds) again.push_back(l.index);
        else report.failures.push_back(Failure{path, mine ? local->second : std::string(msg::DamagedOnEveryRound)});
      }
    }
    report.resent += again.size();
    round = std::move(again);
  }
  report.end = Report::End::Done;
  return report;
}

}  // namespace morvane::batch
