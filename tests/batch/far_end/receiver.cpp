#include "receiver.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <thread>

#include "documents.h"
#include "lines.h"
#include "link.h"
#include "plan.h"
#include "port/state.h"
#include "trailer.h"
#include "transfer/sha256.h"

namespace farend {
namespace {

void Say(const std::string& line) { std::fprintf(stderr, "far: %s\n", line.c_str()); }

constexpr const char* kNotBeginningTooEarly = "status 6 came before the file's last transfer";

std::string ParentOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string PartName(const std::string& name) { return ".morvane-part-" + Sha256Hex(name).substr(0, 32); }
std::string RecordName(const std::string& name) { return PartName(name) + ".record"; }

timespec TimeOf(const Entry& e) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(e.seconds);
  t.tv_nsec = static_cast<long>(e.nanoseconds);
  return t;
}

bool WriteAll(int fd, const char* data, std::size_t count, off_t at) {
  while (count > 0) {
    const ssize_t wrote = ::pwrite(fd, data, count, at);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) {
      if (wrote == 0) errno = EIO;
      return false;
    }
    data += wrote;
    count -= static_cast<std::size_t>(wrote);
    at += wrote;
  }
  return true;
}

// The digest of the first `bytes` bytes of `fd`, or nothing when they
// cannot be read.
std::optional<std::string> DigestOfFirst(int fd, std::uint64_t bytes) {
  morvane::Sha256 hash;
  std::vector<std::uint8_t> buffer(1 << 20);
  std::uint64_t done = 0;
  while (done < bytes) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), bytes - done));
    const ssize_t got = ::pread(fd, buffer.data(), want, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::nullopt;
    hash.Update(buffer.data(), static_cast<std::size_t>(got));
    done += static_cast<std::uint64_t>(got);
  }
  return morvane::HexDigest(hash.Finish());
}

// The record beside a part: the SHA-256 of the manifest's path, its size
// and time, and how many bytes of the part are whole checked blocks.
std::string RecordText(const Entry& e, std::uint64_t held) {
  return "morvane-far-part 2\npath-sha256 " + Sha256Hex(e.path) + "\nsize " + std::to_string(e.size) + "\ntime " +
         std::to_string(e.seconds) + " " + std::to_string(e.nanoseconds) + "\nbytes " + std::to_string(held) + "\n";
}

// The bytes a record holds for the entry, or nothing when it is another
// file's record (path, size or time differ) or not a record at all.
std::optional<std::uint64_t> RecordedBytes(std::string_view text, const Entry& e) {
  const std::string head = RecordText(e, 0).substr(0, RecordText(e, 0).rfind("bytes "));
  if (text.size() < head.size() + 8 || text.substr(0, head.size()) != head || text.back() != '\n' ||
      text.substr(head.size(), 6) != "bytes ")
    return std::nullopt;
  return Number(text.substr(head.size() + 6, text.size() - head.size() - 7), e.size);
}

bool WriteRecord(int dir, const Entry& e, std::uint64_t held) {
  const int fd = ::openat(dir, RecordName(NameOf(e.path)).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                          0600);
  if (fd < 0) return false;
  const std::string text = RecordText(e, held);
  const bool ok = WriteAll(fd, text.data(), text.size(), 0);
  ::close(fd);
  return ok;
}

// A file that goes alone, arriving in its hidden file `.morvane-part-<key>`
// beside its record, in the file's directory.
struct PartFile {
  std::size_t entry = 0;
  const Entry* listed = nullptr;
  int dirFd = -1;
  int fd = -1;
  std::string name;          // the file's last component
  std::uint64_t held = 0;    // whole checked bytes at the file's start
  int writeError = 0;        // a write that failed during the transfer
  Clock::time_point recorded{};
};

// What became of a file of the round, once its transfer is settled.
struct Dealt {
  bool decided = false;
  Fate fate = Fate::Pending;  // Ok, Damaged, Failed, Withdrawn
  std::string reason;
  std::uint64_t held = 0;     // Damaged: the part kept
};

class Receiver;

// The data bytes a receiver has taken in its run, and the count at which it
// stops as a signal asks (-1 never): a stop in the middle of a transfer.
struct TakenBytes {
  std::uint64_t taken = 0;
  std::int64_t stopAt = -1;
};

// Takes one data transfer as the plan says it is: the pieces (into memory
// for a bundle, into the part file for a file that goes alone), the status
// bytes, the digest.
class DataSink : public morvane::ReceiveSink {
 public:
  DataSink(const PlannedTransfer& t, PartFile* part, bool dropping, TakenBytes& taken)
      : t_(t), part_(part), dropping_(dropping), data_(t.DataBytes()), size_(t.Bytes()), taken_(taken) {
    if (t.bundle) memory_.reserve(static_cast<std::size_t>(data_));
  }
  Choice Begin(const std::string&, std::int32_t, std::string*) override { return Choice::Take; }
  bool Append(const std::uint8_t* data, std::int32_t count, std::string* reason) override {
    if (count < 0 || at_ + static_cast<std::uint64_t>(count) > size_) {
      *reason = "more bytes than the batch planned for this transfer";
      return false;
    }
    const std::uint64_t n = static_cast<std::uint64_t>(count);
    const std::uint64_t statusEnd = data_ + t_.pieces.size();
    // The digest covers the pieces and the status bytes.
    const std::uint64_t hashed = std::min(n, at_ < statusEnd ? statusEnd - at_ : 0);
    hash_.Update(data, static_cast<std::size_t>(hashed));
    for (std::uint64_t i = 0; i < n; ++i) {
      const std::uint64_t pos = at_ + i;
      if (pos >= data_ && pos < statusEnd) statuses_.push_back(data[i]);
      if (pos >= statusEnd) digest_.push_back(data[i]);
    }
    if (at_ < data_) {
      const std::uint64_t inData = std::min(n, data_ - at_);
      if (t_.bundle)
        memory_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(inData));
      else
        Write(data, inData);
      const std::uint64_t before = taken_.taken;
      taken_.taken += inData;
      if (taken_.stopAt >= 0 && before < static_cast<std::uint64_t>(taken_.stopAt) &&
          taken_.taken >= static_cast<std::uint64_t>(taken_.stopAt)) {
        stoppedHere_ = true;
        std::raise(SIGINT);
      }
    }
    at_ += n;
    return true;
  }
  bool Finish(std::string*) override { return true; }
  void Abandon(morvane::Outcome) override {}
  std::int32_t KnownNameCount() const override { return NameCount(kFileName); }
  std::int32_t KnownSize() const override { return static_cast<std::int32_t>(size_); }

  bool DigestAgrees() {
    if (at_ != size_ || digest_.size() != kDigestBytes) return false;
    const morvane::Sha256Digest computed = hash_.Finish();
    return std::equal(computed.begin(), computed.end(), digest_.begin());
  }
  const std::vector<std::uint8_t>& Statuses() const { return statuses_; }
  const std::string& Memory() const { return memory_; }
  std::uint64_t DataTaken() const { return std::min(at_, data_); }
  // The stop came from within this transfer, before a block's verdict: the
  // sender cannot have ended it.
  bool StoppedHere() const { return stoppedHere_; }

 private:
  // A large file's bytes go into its part file as they come; a whole
  // block of zeros is left as a hole.
  void Write(const std::uint8_t* data, std::uint64_t count) {
    if (dropping_ || !part_ || part_->fd < 0 || part_->writeError != 0) return;
    const Piece& p = t_.pieces.front();
    const bool zeros = count == static_cast<std::uint64_t>(morvane::BlockDataSize) &&
                       std::all_of(data, data + count, [](std::uint8_t b) { return b == 0; });
    if (!zeros && !WriteAll(part_->fd, reinterpret_cast<const char*>(data), static_cast<std::size_t>(count),
                            static_cast<off_t>(p.offset + at_))) {
      part_->writeError = errno;
      return;
    }
    const Clock::time_point now = Clock::now();
    if (now - part_->recorded >= std::chrono::seconds(1)) {
      part_->held = p.offset + at_ + count;
      struct stat st;
      if (::fstat(part_->fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) < part_->held &&
          ::ftruncate(part_->fd, static_cast<off_t>(part_->held)) != 0)
        return;
      WriteRecord(part_->dirFd, *part_->listed, part_->held);
      part_->recorded = now;
    }
  }

  const PlannedTransfer& t_;
  PartFile* part_;
  bool dropping_;
  std::uint64_t data_, size_;
  std::uint64_t at_ = 0;
  TakenBytes& taken_;
  morvane::Sha256 hash_;
  std::vector<std::uint8_t> statuses_, digest_;
  std::string memory_;
  bool stoppedHere_ = false;
};

class Receiver {
 public:
  explicit Receiver(const ReceiverOptions& options) : o_(options), ledger_(m_) { taken_.stopAt = o_.stopAfterBytes; }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  int Run() {
    rootFd_ = ::open(o_.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (rootFd_ < 0) {
      std::fprintf(stderr, "morvane-test-far-batch: %s: %s\n", o_.dir.c_str(), std::strerror(errno));
      return 2;
    }
    if (TakeManifest() && SendAnswer()) {
      std::vector<RoundFile> round = first_;
      while (!round.empty() && ReceiveRound(round)) round = next_;
    }
    if (answerSent_) FinishDirectories();
    CloseDirectory();
    ::close(rootFd_);
    for (const std::string& line : ledger_.Details()) Say(line);
    if (!why_.empty()) Say(why_);
    const Ledger::Counts counts = ledger_.Count();
    std::printf("%s\n", SummaryLine(counts, ledger_.Rounds(), bytes_, ending_).c_str());
    std::fflush(stdout);
    return ExitStatus(counts, ending_);
  }

 private:
  bool Handle(WaitEnd end) {
    switch (end) {
      case WaitEnd::Met: return true;
      case WaitEnd::NoAnswer:
        ending_ = Ending::NoAnswer;
        why_ = "no answer from the other side (a cut cable, a stopped machine or program)";
        KeepPart();
        return false;
      case WaitEnd::PeerStopped: Closing(false); return false;
      case WaitEnd::Stopped: Closing(true); return false;
    }
    return false;
  }

  // ---- The manifest and the answer -------------------------------------------

  bool TakeManifest() {
    std::string wire, headerName;
    const morvane::ReceiveResult r = ReceiveDocument(0, &wire, &headerName);
    if (r.outcome != morvane::Outcome::Done) {
      ending_ = StopAsked != 0 ? Ending::Stopped : Ending::Broken;
      why_ = "no manifest came: " + r.status.text;
      return false;
    }
    const auto line = FirstLineOf(wire);
    FirstLine first;
    if (headerName != kManifestName || !line || !ReadFirstLine(*line, &first) || first.kind != "manifest") {
      ending_ = Ending::Broken;
      why_ = "what came is no batch manifest (header name \"" + ShownPath(headerName) + "\")";
      return false;
    }
    answer_.batchId = first.batchId.empty() ? std::string(32, '0') : first.batchId;
    if (first.version != kVersion) {
      Refuse("this receiver speaks batch version 2, the sender's manifest is version " + std::to_string(first.version) +
             ": run the same Morvane on both sides");
      return true;
    }
    std::string document, why;
    if (!Unpack(wire, &document, &why)) {
      Refuse("the manifest cannot be read: " + why);
      return true;
    }
    if (!ParseManifest(document, &m_, &why)) {
      m_ = Manifest{};
      Refuse("the manifest is not right: " + why);
      return true;
    }
    ledger_ = Ledger(m_);
    Say("manifest part-size " + std::to_string(m_.partSize) + " bundle-size " + std::to_string(m_.bundleSize));
    return true;
  }

  void Refuse(const std::string& reason) {
    answer_.refused = true;
    answer_.reason = AsReason(reason);
  }

  bool SendAnswer() {
    if (!answer_.refused) {
      Working working;
      Classify();
    }
    if (!Handle(ReadyToRequest())) return false;
    const morvane::SendResult r = SendBytes(kAnswerName, Pack(EncodeAnswer(answer_)));
    lastSent_ = true;
    lastGood_ = r.outcome == morvane::Outcome::Done;
    if (!lastGood_) {
      why_ = "the answer did not go across: " + r.status.text;
      ending_ = Ending::Broken;
      Handle(WaitFor([](std::uint8_t) { return false; }));
      return false;
    }
    if (answer_.refused) {
      ending_ = Ending::Refused;
      why_ = "refused the batch: " + answer_.reason;
      return false;
    }
    answerSent_ = true;
    first_ = ledger_.TakeAnswer(answer_);
    return true;
  }

  // The answer's lines; the directories are made (0700) on the way. A
  // refusal leaves nothing made.
  void Classify() {
    answer_.entries = m_.entries.size();
    const std::uint64_t needed = NeededBytes();
    struct statvfs fs {};
    if (::fstatvfs(rootFd_, &fs) == 0) {
      const std::uint64_t free = static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize;
      if (needed > free) {
        Refuse("the batch needs " + std::to_string(needed) + " bytes, the receiving file system has " +
               std::to_string(free) + " free");
        return;
      }
    }
    std::map<std::string, std::string> failedDirs;
    for (std::size_t i = 0; i < m_.entries.size(); ++i) {
      const Entry& e = m_.entries[i];
      if (e.kind != 'f' && e.kind != 'd') continue;
      const std::string parent = ParentOf(e.path);
      std::string reason;
      if (!parent.empty() && failedDirs.count(parent)) {
        reason = "its directory failed";
      } else if (e.kind == 'd') {
        reason = PlaceDirectory(e);
      } else {
        reason = ClassifyFile(i);
        if (reason.empty()) continue;  // a line of its own, or none
      }
      if (reason.empty()) continue;
      if (e.kind == 'd') failedDirs[e.path] = reason;
      answer_.lines.push_back({i, AnswerLine::Fail, 0, {}, AsReason(reason)});
    }
  }

  // The bytes the batch needs: every file not already there by size and
  // time, whole. Nothing is made.
  std::uint64_t NeededBytes() {
    std::uint64_t needed = 0;
    for (const Entry& e : m_.entries) {
      if (e.kind != 'f') continue;
      const int dir = Directory(ParentOf(e.path));
      struct stat st;
      if (dir >= 0 && ::fstatat(dir, NameOf(e.path).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && Have(e, st, dir))
        continue;
      needed += e.size;
    }
    return needed;
  }

  bool Have(const Entry& e, const struct stat& st, int dir) {
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != e.size) return false;
    if (!m_.checksums) return st.st_mtim.tv_sec == e.seconds && st.st_mtim.tv_nsec == static_cast<long>(e.nanoseconds);
    const int fd = ::openat(dir, NameOf(e.path).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const auto digest = DigestOfFirst(fd, e.size);
    ::close(fd);
    return digest && *digest == e.digest;
  }

  // Empty when the directory is there (found or made), else the reason.
  std::string PlaceDirectory(const Entry& e) {
    const int dir = Directory(ParentOf(e.path));
    if (dir < 0) return std::strerror(errno);
    const std::string name = NameOf(e.path);
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return std::strerror(errno);
      if (::mkdirat(dir, name.c_str(), 0700) != 0) return std::strerror(errno);
      made_.push_back(e.path);
      return {};
    }
    if (S_ISLNK(st.st_mode)) return "a symbolic link is in the way";
    if (!S_ISDIR(st.st_mode)) return "a file or other entry is where a directory must be";
    return {};
  }

  // Adds the file's answer line (have or part) and returns empty, or
  // returns why it fails.
  std::string ClassifyFile(std::size_t index) {
    const Entry& e = m_.entries[index];
    const int dir = Directory(ParentOf(e.path));
    if (dir < 0) return std::strerror(errno);
    const std::string name = NameOf(e.path);
    struct stat st;
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (S_ISLNK(st.st_mode)) return "a symbolic link is in the way";
      if (S_ISDIR(st.st_mode)) return "a directory is where a file must be";
      if (!S_ISREG(st.st_mode)) return "a special file is where a file must be";
      if (Have(e, st, dir)) {
        const timespec times[2] = {TimeOf(e), TimeOf(e)};
        if (::fchmodat(dir, name.c_str(), e.mode, 0) != 0 || ::utimensat(dir, name.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
          return std::strerror(errno);
        answer_.lines.push_back({index, AnswerLine::Have, 0, {}, {}});
        return {};
      }
    } else if (errno != ENOENT) {
      return std::strerror(errno);
    }
    if (e.size == 0) return {};  // no part of an empty file
    std::uint64_t bytes = 0;
    std::string digest;
    if (KeptPart(index, dir, &bytes, &digest)) {
      answer_.lines.push_back({index, AnswerLine::Part, bytes, digest, {}});
      Say("answer part \"" + e.path + "\" " + std::to_string(bytes));
    }
    return {};
  }

  // A part this receiver holds of the file: one it is told to claim, or
  // one a record describes that still fits the manifest's entry.
  bool KeptPart(std::size_t index, int dir, std::uint64_t* bytes, std::string* digest) {
    const Entry& e = m_.entries[index];
    const std::string name = NameOf(e.path);
    for (const auto& [path, claimed] : o_.hold)
      if (path == e.path) return ClaimPart(e, dir, claimed, bytes, digest);
    const int record = ::openat(dir, RecordName(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (record < 0) {
      ::unlinkat(dir, PartName(name).c_str(), 0);
      return false;
    }
    char text[8192];
    const ssize_t got = ::read(record, text, sizeof text);
    ::close(record);
    const std::uint64_t held = got > 0 && static_cast<std::size_t>(got) < sizeof text
                                   ? RecordedBytes(std::string_view(text, static_cast<std::size_t>(got)), e).value_or(0)
                                   : 0;
    const int part = ::openat(dir, PartName(name).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    std::optional<std::string> sum;
    if (held > 0 && part >= 0 && ::fstat(part, &st) == 0 && S_ISREG(st.st_mode) &&
        static_cast<std::uint64_t>(st.st_size) >= held)
      sum = DigestOfFirst(part, held);
    if (part >= 0) ::close(part);
    if (!sum) {
      // Another file's, or no longer this one's: it goes, and the file goes whole.
      ::unlinkat(dir, PartName(name).c_str(), 0);
      ::unlinkat(dir, RecordName(name).c_str(), 0);
      return false;
    }
    *bytes = held;
    *digest = *sum;
    return true;
  }

  // Makes the first `claimed` bytes of the local file of the entry's path
  // its kept part.
  bool ClaimPart(const Entry& e, int dir, std::uint64_t claimed, std::uint64_t* bytes, std::string* digest) {
    const std::string name = NameOf(e.path);
    if (claimed == 0 || claimed > e.size) return false;
    const int source = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (source < 0) {
      Say("cannot claim a part of \"" + e.path + "\": " + std::strerror(errno));
      return false;
    }
    std::string data(static_cast<std::size_t>(claimed), '\0');
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t got = ::pread(source, data.data() + done, data.size() - done, static_cast<off_t>(done));
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    ::close(source);
    if (done != data.size()) {
      Say("cannot claim a part of \"" + e.path + "\": the local file is shorter");
      return false;
    }
    ::unlinkat(dir, PartName(name).c_str(), 0);
    const int part = ::openat(dir, PartName(name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (part < 0 || !WriteAll(part, data.data(), data.size(), 0)) {
      if (part >= 0) ::close(part);
      return false;
    }
    ::close(part);
    WriteRecord(dir, e, claimed);
    *bytes = claimed;
    *digest = Sha256Hex(data);
    return true;
  }

  // ---- Rounds -----------------------------------------------------------------

  // The stop that --stop-after-transfers asks for is due: right after the
  // transfer that made the count (before the first when it is 0), so that
  // the peer meets it in a wait between steps.
  bool StopHere() const { return o_.stopAfterTransfers >= 0 && transfers_ == o_.stopAfterTransfers; }

  bool ReceiveRound(const std::vector<RoundFile>& files) {
    ++round_;
    roundFiles_ = files;
    next_.clear();
    dealt_.assign(files.size(), Dealt{});
    const std::vector<PlannedTransfer> plan = PlanRound(m_, round_, files);
    for (std::size_t i = 0; i < plan.size(); ++i) {
      const PlannedTransfer& t = plan[i];
      if (StopHere()) {
        Closing(true, &plan, i);
        return false;
      }
      if (lastSent_ && !Handle(AfterSending(lastGood_))) return false;
      lastSent_ = false;
      const bool dropping = !t.bundle && Prepare(t.pieces.front());
      if (!Handle(ForRequest())) return false;
      DataSink sink(t, part_ ? &*part_ : nullptr, dropping, taken_);
      const morvane::ReceiveResult r = ReceiveWith(sink);
      const bool whole = r.outcome == morvane::Outcome::Done;
      ++transfers_;
      // The sender requests again as soon as it has seen this side idle:
      // a stop due now shows at once, before the transfer is settled.
      const bool stopping = StopHere();
      if (stopping) HoldStopState();
      if (whole) bytes_ += t.DataBytes();
      if (!whole) {
        Say("a data transfer ended early: " + r.status.text);
        const WaitEnd cut = CutBy(stopping);
        if (cut != WaitEnd::Met) {
          // A stop cut the transfer off: its files are not reached, and
          // what came of a file that goes alone stays for a rerun.
          if (!t.bundle && !dropping && part_ && part_->entry == t.pieces.front().entry && part_->writeError == 0)
            part_->held = t.pieces.front().offset + sink.DataTaken();
          if (cut == WaitEnd::NoAnswer) return Handle(cut);
          Closing(cut == WaitEnd::Stopped, &plan, i + 1, true, !sink.StoppedHere());
          return false;
        }
      }
      {
        std::optional<Working> working;
        if (!stopping) working.emplace();
        if (t.bundle)
          SettleBundle(t, sink, whole);
        else if (!dropping)
          SettleAlone(t.pieces.front(), sink, whole);
      }
      if (stopping || StopAsked != 0) {
        Closing(true, &plan, i + 1);
        return false;
      }
    }
    if (StopHere()) {
      Closing(true);
      return false;
    }
    {
      Working working;
      ::syncfs(rootFd_);
    }
    const Receipt receipt = RoundReceipt();
    if (!Handle(ReadyToRequest())) return false;
    const morvane::SendResult r = SendBytes(kReceiptName, Pack(EncodeReceipt(receipt)));
    lastSent_ = true;
    lastGood_ = r.outcome == morvane::Outcome::Done;
    if (!lastGood_) {
      ending_ = Ending::Broken;
      why_ = "the receipt did not go across: " + r.status.text;
      Handle(WaitFor([](std::uint8_t) { return false; }));
      return false;
    }
    next_ = ledger_.TakeReceipt(receipt, roundFiles_, false);
    return true;
  }

  // After a transfer that did not end: Met when the batch goes on (its
  // files are damaged), or how a stop ended it (this side's, or the peer's
  // stop state held for 3 s; a working pulse lasts 50 ms).
  WaitEnd CutBy(bool stopping) {
    if (stopping || StopAsked != 0) return WaitEnd::Stopped;
    if (!ShowsStopState(PeerLines())) return WaitEnd::Met;
    return WaitFor([](std::uint8_t lines) { return !ShowsStopState(lines); });
  }

  std::size_t PositionOf(std::size_t entry) const {
    for (std::size_t p = 0; p < roundFiles_.size(); ++p)
      if (roundFiles_[p].entry == entry) return p;
    return roundFiles_.size();
  }

  void Decide(std::size_t entry, Fate fate, std::string reason = {}, std::uint64_t held = 0) {
    Dealt& d = dealt_[PositionOf(entry)];
    d.decided = true;
    d.fate = fate;
    d.reason = AsReason(reason);
    d.held = held;
  }

  // Opens the large file's part for this piece; true when the file was
  // dealt with already this round and its pieces are taken and dropped.
  bool Prepare(const Piece& p) {
    const std::size_t position = PositionOf(p.entry);
    if (dealt_[position].decided) return true;
    if (part_ && part_->entry == p.entry) return false;
    ClosePart();
    const Entry& e = m_.entries[p.entry];
    PartFile f;
    f.entry = p.entry;
    f.listed = &e;
    f.name = NameOf(e.path);
    f.held = roundFiles_[position].start;
    const int dir = Directory(ParentOf(e.path));
    f.dirFd = dir < 0 ? -1 : ::dup(dir);
    if (f.dirFd < 0) {
      f.writeError = errno;
    } else if (f.held == 0) {
      ::unlinkat(f.dirFd, PartName(f.name).c_str(), 0);
      ::unlinkat(f.dirFd, RecordName(f.name).c_str(), 0);
      f.fd = ::openat(f.dirFd, PartName(f.name).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } else {
      f.fd = ::openat(f.dirFd, PartName(f.name).c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (f.fd >= 0 && ::ftruncate(f.fd, static_cast<off_t>(f.held)) != 0) f.writeError = errno;
    }
    if (f.dirFd >= 0 && f.fd < 0 && f.writeError == 0) f.writeError = errno;
    f.recorded = Clock::now();
    part_ = f;
    return false;
  }

  // The part's record, for the bytes it holds now.
  void Record() {
    if (!part_ || part_->fd < 0) return;
    struct stat st;
    if (::fstat(part_->fd, &st) == 0 && static_cast<std::uint64_t>(st.st_size) < part_->held)
      if (::ftruncate(part_->fd, static_cast<off_t>(part_->held)) != 0) return;
    WriteRecord(part_->dirFd, m_.entries[part_->entry], part_->held);
    part_->recorded = Clock::now();
  }

  void DropPart() {
    if (!part_) return;
    if (part_->fd >= 0) ::close(part_->fd);
    if (part_->dirFd >= 0) {
      ::unlinkat(part_->dirFd, PartName(part_->name).c_str(), 0);
      ::unlinkat(part_->dirFd, RecordName(part_->name).c_str(), 0);
      ::close(part_->dirFd);
    }
    part_.reset();
  }

  void ClosePart() {
    if (!part_) return;
    if (part_->fd >= 0) ::close(part_->fd);
    if (part_->dirFd >= 0) ::close(part_->dirFd);
    part_.reset();
  }

  // On any ending: the part in progress keeps what it holds (and goes when
  // it holds nothing).
  void KeepPart() {
    if (!part_) return;
    if (part_->held == 0 || part_->writeError != 0) {
      DropPart();
      return;
    }
    Record();
    ClosePart();
  }

  void SettleBundle(const PlannedTransfer& t, DataSink& sink, bool whole) {
    const bool agrees = whole && sink.DigestAgrees();
    std::uint64_t at = 0;
    for (std::size_t i = 0; i < t.pieces.size(); ++i) {
      const Piece& p = t.pieces[i];
      const std::string_view data = std::string_view(sink.Memory()).substr(
          std::min<std::size_t>(static_cast<std::size_t>(at), sink.Memory().size()));
      at += p.length;
      if (!agrees) {
        Decide(p.entry, Fate::Damaged);
        continue;
      }
      const StatusMeaning meaning = MeaningOf(sink.Statuses()[i]);
      switch (meaning.fate) {
        case StatusMeaning::Good: {
          const std::string failure = PlaceSmall(m_.entries[p.entry], data.substr(0, static_cast<std::size_t>(p.length)));
          if (failure == "damaged")
            Decide(p.entry, Fate::Damaged);
          else if (!failure.empty())
            Decide(p.entry, Fate::Failed, failure);
          else
            Decide(p.entry, Fate::Ok);
          break;
        }
        case StatusMeaning::Withdrawn: Decide(p.entry, Fate::Withdrawn, meaning.reason); break;
        case StatusMeaning::Failed: Decide(p.entry, Fate::Failed, meaning.reason); break;
        case StatusMeaning::Damaged: Decide(p.entry, Fate::Damaged); break;
      }
    }
  }

  void SettleAlone(const Piece& p, DataSink& sink, bool whole) {
    if (!part_ || part_->entry != p.entry) return;
    if (part_->writeError != 0) {
      const std::string reason = std::strerror(part_->writeError);
      DropPart();
      Decide(p.entry, Fate::Failed, reason);
      return;
    }
    if (!whole) {
      // The blocks that came are whole checked blocks; they stay.
      part_->held = p.offset + sink.DataTaken();
      Damaged(p.entry);
      return;
    }
    if (!sink.DigestAgrees()) {
      part_->held = p.offset;
      Damaged(p.entry);
      return;
    }
    const StatusMeaning meaning = MeaningOf(sink.Statuses().front());
    switch (meaning.fate) {
      case StatusMeaning::Good:
        part_->held = p.offset + p.length;
        if (p.last)
          PlaceLarge(p.entry);
        else
          Record();
        break;
      case StatusMeaning::Withdrawn:
      case StatusMeaning::Failed:
        DropPart();
        Decide(p.entry, meaning.fate == StatusMeaning::Withdrawn ? Fate::Withdrawn : Fate::Failed, meaning.reason);
        break;
      case StatusMeaning::Damaged:
        // The sender tells in the file's last piece whether the part is
        // its beginning; said here when it comes before, and taken as the
        // table says.
        if (meaning.dropPart && !p.last) Say(kNotBeginningTooEarly);
        if (meaning.dropPart) part_->held = 0;
        else part_->held = p.offset;
        Damaged(p.entry);
        break;
    }
  }

  // The file is damaged; the part keeps what it holds (and goes when it
  // holds nothing).
  void Damaged(std::size_t entry) {
    const std::uint64_t held = part_->held;
    if (held == 0) {
      DropPart();
      Decide(entry, Fate::Damaged);
      return;
    }
    Record();
    Decide(entry, Fate::Damaged, {}, held);
    ClosePart();
  }

  // "" placed; "damaged" when the content is not the manifest's; else why
  // it could not be placed.
  std::string PlaceSmall(const Entry& e, std::string_view data) {
    if (m_.checksums && Sha256Hex(data) != e.digest) return "damaged";
    const int dir = Directory(ParentOf(e.path));
    if (dir < 0) return std::strerror(errno);
    std::uint8_t random[8] = {};
    if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return std::strerror(errno);
    std::string temporary = ".morvane-far-";
    for (const std::uint8_t b : random) temporary += "0123456789abcdef"[b >> 4], temporary += "0123456789abcdef"[b & 15];
    const int fd = ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return std::strerror(errno);
    const timespec times[2] = {TimeOf(e), TimeOf(e)};
    const bool ok = WriteAll(fd, data.data(), data.size(), 0) && ::fchmod(fd, e.mode) == 0 && ::futimens(fd, times) == 0;
    const int error = errno;
    ::close(fd);
    if (!ok || ::renameat(dir, temporary.c_str(), dir, NameOf(e.path).c_str()) != 0) {
      const int failure = ok ? errno : error;
      ::unlinkat(dir, temporary.c_str(), 0);
      return std::strerror(failure);
    }
    return {};
  }

  void PlaceLarge(std::size_t entry) {
    const Entry& e = m_.entries[entry];
    if (m_.checksums) {
      const auto digest = DigestOfFirst(part_->fd, e.size);
      if (!digest || *digest != e.digest) {
        DropPart();
        Decide(entry, Fate::Damaged);
        return;
      }
    }
    const timespec times[2] = {TimeOf(e), TimeOf(e)};
    if (::ftruncate(part_->fd, static_cast<off_t>(e.size)) != 0 || ::fchmod(part_->fd, e.mode) != 0 ||
        ::futimens(part_->fd, times) != 0 ||
        ::renameat(part_->dirFd, PartName(part_->name).c_str(), part_->dirFd, part_->name.c_str()) != 0) {
      const std::string reason = std::strerror(errno);
      DropPart();
      Decide(entry, Fate::Failed, reason);
      return;
    }
    ::unlinkat(part_->dirFd, RecordName(part_->name).c_str(), 0);
    ClosePart();
    Decide(entry, Fate::Ok);
  }

  // The receipt of the round as far as it got: the files dealt with, in
  // order, and a line for each one not in place.
  Receipt RoundReceipt() {
    Receipt r;
    r.batchId = m_.batchId;
    r.round = round_;
    r.files = roundFiles_.size();
    while (r.reached < dealt_.size() && dealt_[r.reached].decided) ++r.reached;
    for (std::size_t p = 0; p < r.reached; ++p) {
      const Dealt& d = dealt_[p];
      const std::size_t entry = roundFiles_[p].entry;
      ReceiptLine l;
      l.index = entry;
      switch (d.fate) {
        case Fate::Ok: continue;
        case Fate::Failed: l.kind = ReceiptLine::Failed; l.reason = d.reason; break;
        case Fate::Withdrawn: l.kind = ReceiptLine::Withdrawn; l.reason = d.reason; break;
        default:
          l.kind = ReceiptLine::Damaged;
          if (d.held > 0) {
            const Entry& e = m_.entries[entry];
            const int dir = Directory(ParentOf(e.path));
            const int part = dir < 0 ? -1 : ::openat(dir, PartName(NameOf(e.path)).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            const auto digest = part < 0 ? std::nullopt : DigestOfFirst(part, d.held);
            if (part >= 0) ::close(part);
            if (digest) {
              l.held = true;
              l.bytes = d.held;
              l.digest = *digest;
            }
          }
          break;
      }
      r.lines.push_back(std::move(l));
    }
    return r;
  }

  // ---- The stop ---------------------------------------------------------------

  // The stop: this side's (`mine`) or the peer's. With `plan`, transfer
  // `next` of the round was the next step, which the sender may have begun
  // before it could see the stop state: such a transfer is taken whole and
  // dropped (its files stay as they were), and the stop goes on. `cut`: the
  // stop cut the transfer before `next` off, which the sender may still be
  // in; `peerMayGoOn` false: it cannot have ended it (it still waits for a
  // verdict), so it begins no other.
  void Closing(bool mine, const std::vector<PlannedTransfer>* plan = nullptr, std::size_t next = 0, bool cut = false,
               bool peerMayGoOn = true) {
    HoldStopState();
    const Clock::time_point held = Clock::now();
    ending_ = mine ? Ending::Stopped : Ending::PeerStopped;
    why_ = mine ? "the batch was stopped" : "the other side stopped";
    KeepPart();
    PeerAtStop at = PeerHoldsStopState(cut, peerMayGoOn);
    for (; at == PeerAtStop::Requests && plan && next < plan->size(); ++next) {
      const morvane::ReceiveResult r = ReceiveAndDrop();
      if (r.outcome == morvane::Outcome::Done) bytes_ += (*plan)[next].DataBytes();
      Say("took and dropped a transfer the sender began before it saw the stop");
      HoldStopState();
      at = PeerHoldsStopState();
    }
    if (at != PeerAtStop::Seen) {
      why_ += "; the other side did not show its stop state";
      if (!answerSent_) RemoveMadeDirectories();
      return;
    }
    ::syncfs(rootFd_);
    std::this_thread::sleep_until(held + kStopHeldBeforeClosing);
    morvane::SendResult r;
    if (!answerSent_) {
      RemoveMadeDirectories();
      Answer refusal;
      refusal.batchId = answer_.batchId;
      refusal.refused = true;
      refusal.reason = "the batch was stopped before the answer";
      r = SendBytes(kAnswerName, Pack(EncodeAnswer(refusal)));
    } else {
      const Receipt receipt = RoundReceipt();
      r = SendBytes(kReceiptName, Pack(EncodeReceipt(receipt)));
      ledger_.TakeReceipt(receipt, roundFiles_, true);
    }
    if (r.outcome != morvane::Outcome::Done) why_ += "; the closing document did not go across: " + r.status.text;
    if (mine) HoldStopState();
  }

  void RemoveMadeDirectories() {
    for (auto made = made_.rbegin(); made != made_.rend(); ++made) {
      const int dir = Directory(ParentOf(*made));
      if (dir >= 0) ::unlinkat(dir, NameOf(*made).c_str(), AT_REMOVEDIR);
    }
    made_.clear();
  }

  // Every directory there gets its manifest mode and time, deepest first.
  void FinishDirectories() {
    for (std::size_t i = m_.entries.size(); i-- > 0;) {
      const Entry& e = m_.entries[i];
      if (e.kind != 'd' || ledger_.FateOf(i) == Fate::Failed) continue;
      const int dir = Directory(ParentOf(e.path));
      if (dir < 0) continue;
      const int fd = ::openat(dir, NameOf(e.path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0) continue;
      const timespec times[2] = {TimeOf(e), TimeOf(e)};
      if (::fchmod(fd, e.mode) != 0 || ::futimens(fd, times) != 0)
        Say("the folder \"" + e.path + "\" keeps its mode or time: " + std::strerror(errno));
      ::close(fd);
    }
    CloseDirectory();
  }

  // ---- Directories ------------------------------------------------------------

  // The directory of a manifest path ("" the receiving directory), each
  // component opened from the one above without following a link. The
  // descriptor stays this object's; -1 with errno when it cannot be opened.
  int Directory(const std::string& path) {
    if (cachedFd_ >= 0 && path == cachedPath_) return cachedFd_;
    CloseDirectory();
    int fd = ::dup(rootFd_);
    std::string_view rest = path;
    while (fd >= 0 && !rest.empty()) {
      const std::size_t slash = rest.find('/');
      const std::string component(rest.substr(0, slash));
      const int next = ::openat(fd, component.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      const int error = errno;
      ::close(fd);
      fd = next;
      errno = error;
      rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    }
    if (fd < 0) return -1;
    cachedFd_ = fd;
    cachedPath_ = path;
    return fd;
  }

  void CloseDirectory() {
    if (cachedFd_ >= 0) ::close(cachedFd_);
    cachedFd_ = -1;
    cachedPath_.clear();
  }

  const ReceiverOptions& o_;
  Manifest m_;
  Ledger ledger_;
  farend::Answer answer_;
  int rootFd_ = -1;
  int cachedFd_ = -1;
  std::string cachedPath_;
  Ending ending_ = Ending::Done;
  std::string why_;
  std::uint64_t bytes_ = 0;
  std::int64_t transfers_ = 0;
  bool lastSent_ = false, lastGood_ = false, answerSent_ = false;
  std::uint64_t round_ = 0;
  std::vector<RoundFile> first_, roundFiles_, next_;
  std::vector<Dealt> dealt_;
  std::vector<std::string> made_;
  std::optional<PartFile> part_;
  TakenBytes taken_;
};

}  // namespace

int RunReceiver(const ReceiverOptions& options) {
  Receiver receiver(options);
  return receiver.Run();
}

}  // namespace farend
