/*
 * Lists the operands into a manifest without reading file data, sends it, then sends files in
 * rounds until the ledger asks for no more. Lister fills two lists in step, manifest entries and
 * where each is read from, so an entry's index joins the manifest, the sources, the ledger and the
 * per-file maps in Sender. Each round is planned, built piece by piece into transfer images, sent,
 * and settled by the receiver's receipt, which yields the next round's files. A failed wait or a
 * stop sets the ending and its reason, and Run still prints the details and the summary line.
 */
#include "sender.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "lines.h"
#include "link.h"
#include "plan.h"
#include "trailer.h"
#include "transfer/sha256.h"

namespace farend {
namespace {

void Say(const std::string& line) { std::fprintf(stderr, "far: %s\n", line.c_str()); }

// A path that ends in a slash gives an empty name, which Operand takes as a sign to resolve the
// path first.
std::string LastComponent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool HasControlByte(const std::string& name) {
  for (const char ch : name) {
    // Without the cast, bytes from 80h up would be negative where char is signed, and would count
    // as control bytes.
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Writes one to three bytes, which is enough for code points up to FFFFh. 20ACh, for example,
// becomes E2 82 AC.
void AppendUtf8(std::string* out, std::uint32_t cp) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xE0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// A name's Windows-1252 reading, or nothing where a byte has no character
// there (81h, 8Dh, 8Fh, 90h, 9Dh) or is a control byte.
std::optional<std::string> Windows1252Reading(const std::string& raw) {
  // Indexed by the byte less 80h; a zero marks a byte that has no character, and the whole reading
  // is then given up.
  static constexpr std::uint32_t k80To9F[32] = {
      0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
      0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
      0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
  std::string out;
  for (const char ch : raw) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == 0x7F) return {};
    if (c < 0x80) {
      out += ch;
    } else if (c < 0xA0) {
      if (k80To9F[c - 0x80] == 0) return {};
      AppendUtf8(&out, k80To9F[c - 0x80]);
    } else {
      // From A0h up the byte is its own code point: E9h becomes U+00E9, written as C3 A9.
      AppendUtf8(&out, c);
    }
  }
  return out;
}

// Where a file of the manifest is read from: the operand as the user named
// it, then each name below it opened without following a link.
struct Source {
  std::string root;
  // Names as the disk has them, not as the manifest shows them; empty when the operand is itself
  // the file.
  std::vector<std::string> below;
  // The file's state at listing, against which every later open and read is compared.
  struct stat listed {};
};

// The inode catches a file replaced by another of the same size, the nanoseconds a quick rewrite.
// A change of mode alone is not noticed.
bool SameAsListed(const struct stat& now, const struct stat& listed) {
  return S_ISREG(now.st_mode) && now.st_dev == listed.st_dev && now.st_ino == listed.st_ino &&
         now.st_size == listed.st_size && now.st_mtim.tv_sec == listed.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == listed.st_mtim.tv_nsec;
}

bool ReadNames(int fd, std::vector<std::string>* names, int* error) {
  // closedir closes the descriptor it was given, so the directory is read through a copy and the
  // caller keeps its own for fstatat and openat.
  const int copy = ::dup(fd);
  DIR* dir = copy >= 0 ? ::fdopendir(copy) : nullptr;
  if (!dir) {
    *error = errno;
    // fdopendir takes over the descriptor only when it succeeds.
    if (copy >= 0) ::close(copy);
    return false;
  }
  names->clear();
  for (;;) {
    // readdir returns null both at the end and on an error; only an errno cleared before the call
    // tells the two apart.
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (!d) break;
    const std::string name = d->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  *error = errno;
  ::closedir(dir);
  if (*error != 0) return false;
  // Directory order is up to the file system; sorting by bytes makes the order of entries
  // repeatable.
  std::sort(names->begin(), names->end());
  return true;
}

// Lists the operands into the manifest without reading any file.
class Lister {
 public:
  Lister(Manifest& manifest, std::vector<std::optional<Source>>& sources) : m_(manifest), sources_(sources) {}

  // Returns false only for what must end the run before anything is sent. A folder that cannot be
  // read or a special file becomes an entry of its own, and the run goes on.
  bool Operand(std::string path, std::string* error) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::string name = LastComponent(path);
    // An operand such as "." has no name to send, so the name comes from the resolved path: "."
    // inside /srv/docs is sent as "docs". The root for reading stays as the user gave it.
    if (name.empty() || name == "." || name == "..") {
      char resolved[PATH_MAX];
      if (!::realpath(path.c_str(), resolved)) {
        *error = path + ": " + std::strerror(errno);
        return false;
      }
      name = LastComponent(resolved);
    }
    struct stat st;
    // stat follows a link, so an operand that is a link stands for its target; links met below an
    // operand are not followed.
    if (::stat(path.c_str(), &st) != 0) {
      *error = path + ": " + std::strerror(errno);
      return false;
    }
    if (!ValidUtf8(name) || HasControlByte(name) || name.size() > kMaxComponentBytes) {
      *error = path + ": its name cannot cross";
      return false;
    }
    Source base;
    base.root = path;
    if (S_ISDIR(st.st_mode)) {
      const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      std::vector<std::string> names;
      int readError = 0;
      if (fd < 0 || !ReadNames(fd, &names, &readError)) {
        Add(Others('x', ShownPath(name), std::string("its entries cannot be read: ") +
                                              std::strerror(fd < 0 ? errno : readError)));
      } else {
        // The folder's entry goes in before its contents, so a parent always precedes its children
        // in the manifest.
        Add(Listed('d', st, name));
        Directory(fd, name, name, base, names);
      }
      if (fd >= 0) ::close(fd);
    } else if (S_ISREG(st.st_mode)) {
      base.listed = st;
      Add(Listed('f', st, name), base);
    } else {
      Add(Others('s', ShownPath(name), "a special file, not sent"));
    }
    // Directory stops only once the count is past the limit, so an overfull listing still arrives
    // here with one entry too many and is refused.
    if (m_.entries.size() > kMaxEntries) {
      *error = "more than 200000 entries";
      return false;
    }
    return true;
  }

 private:
  static Entry Listed(char kind, const struct stat& st, const std::string& path) {
    Entry e;
    e.kind = kind;
    e.size = kind == 'f' ? static_cast<std::uint64_t>(st.st_size) : 0;
    // Keeps the nine permission bits and drops set-user-ID, set-group-ID and sticky.
    e.mode = st.st_mode & 0777u;
    e.seconds = st.st_mtim.tv_sec;
    e.nanoseconds = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
    e.path = path;
    return e;
  }
  // For kind 'r' the last argument is the manifest path that the shown name was given; for the
  // other kinds it is a reason.
  static Entry Others(char kind, const std::string& shown, const std::string& reasonOrPath) {
    Entry e;
    e.kind = kind;
    e.shown = shown;
    if (kind == 'r')
      e.path = reasonOrPath;
    else
      e.reason = AsReason(reasonOrPath);
    return e;
  }
  // The one place where both lists grow. Adding to one alone would shift every later index and
  // make files be read from the wrong source. Entries that are not files get an empty source.
  void Add(Entry e, std::optional<Source> source = std::nullopt) {
    m_.entries.push_back(std::move(e));
    sources_.push_back(std::move(source));
  }

  // `path` is built from the names as they are sent, `rawPath` from the bytes on disk, for showing
  // only. `fd` stays the caller's to close, and one descriptor stays open for each level of depth.
  void Directory(int fd, const std::string& path, const std::string& rawPath, const Source& base,
                 const std::vector<std::string>& names) {
    // Names that cross unchanged are claimed first, so that a converted name cannot take the place
    // of a real one, whatever the sorting order. With a UTF-8 "café" in the folder, a file named
    // "caf" plus the byte E9h is the one skipped.
    std::set<std::string> taken;
    for (const std::string& n : names)
      if (ValidUtf8(n) && !HasControlByte(n)) taken.insert(n);
    for (const std::string& raw : names) {
      if (m_.entries.size() > kMaxEntries) return;
      const std::string shown = ShownPath(rawPath + "/" + raw);
      std::string name = raw;
      bool renamed = false;
      if (!ValidUtf8(raw) || HasControlByte(raw)) {
        // Only a name that is not UTF-8 gets a second reading; a valid one comes here for its
        // control byte, which no reading would remove.
        const auto reading = ValidUtf8(raw) ? std::nullopt : Windows1252Reading(raw);
        if (!reading) {
          Add(Others('s', shown, "a name that cannot cross"));
          continue;
        }
        if (!taken.insert(*reading).second) {
          Add(Others('s', shown, "its Windows-1252 reading meets another name in its folder"));
          continue;
        }
        name = *reading;
        renamed = true;
      }
      const std::string child = path + "/" + name;
      // Measured after conversion, because a name can grow: one byte of the raw name may become
      // two or three.
      if (name.size() > kMaxComponentBytes || child.size() > kMaxPathBytes) {
        Add(Others('s', shown, "a name or path too long to cross"));
        continue;
      }
      struct stat st;
      if (::fstatat(fd, raw.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        Add(Others('x', shown, std::strerror(errno)));
        continue;
      }
      Source source = base;
      // The raw name is kept for opening, since the converted one does not exist on disk.
      source.below.push_back(raw);
      if (S_ISLNK(st.st_mode)) {
        Add(Others('s', shown, "a symbolic link, not followed"));
      } else if (S_ISDIR(st.st_mode)) {
        // O_NOFOLLOW is needed although the entry was just seen to be a folder: a link may have
        // taken its place since fstatat.
        const int sub = ::openat(fd, raw.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        std::vector<std::string> subNames;
        int readError = 0;
        if (sub < 0 || !ReadNames(sub, &subNames, &readError)) {
          Add(Others('x', shown, std::string("its entries cannot be read: ") + std::strerror(sub < 0 ? errno : readError)));
        } else {
          Add(Listed('d', st, child));
          // The 'r' entry comes right after the entry it explains, and before the folder's
          // contents.
          if (renamed) Add(Others('r', shown, child));
          Directory(sub, child, rawPath + "/" + raw, source, subNames);
        }
        if (sub >= 0) ::close(sub);
      } else if (S_ISREG(st.st_mode)) {
        source.listed = st;
        Add(Listed('f', st, child), source);
        if (renamed) Add(Others('r', shown, child));
      } else {
        Add(Others('s', shown, "a special file (a FIFO, device or socket), not sent"));
      }
    }
  }

  Manifest& m_;
  std::vector<std::optional<Source>>& sources_;
};

std::string RandomBatchId() {
  std::uint8_t bytes[16] = {};
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked or be interrupted, so the loop goes on from what
  // it has.
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
    else if (errno != EINTR) break;
  }
  static const char* hex = "0123456789abcdef";
  std::string id;
  for (const std::uint8_t b : bytes) {
    // High half first: the byte A7h gives "a7", and sixteen bytes give 32 digits.
    id += hex[b >> 4];
    id += hex[b & 15];
  }
  return id;
}

std::uint8_t StatusOfOpenError(int error) {
  switch (error) {
    case ENOENT:
    // A folder on the way that is no longer a folder means that the listed file is no longer there
    // either.
    case ENOTDIR: return kGone;
    case EACCES:
    case EPERM: return kMayNotRead;
    case ELOOP: return kChanged;  // a link stands where the file was listed
    default: return kCouldNotRead;
  }
}

// Runs a single batch: Run is meant to be called once, as the counters, the ledger and the maps
// are not reset. It keeps a reference to the options, which must outlive it.
class Sender {
 public:
  explicit Sender(const SenderOptions& options) : o_(options) {}

  int Run() {
    Lister lister(m_, sources_);
    for (const std::string& operand : o_.operands) {
      std::string error;
      if (!lister.Operand(operand, &error)) {
        std::fprintf(stderr, "morvane-test-far-batch: %s\n", error.c_str());
        // Nothing has been sent yet, so there is no summary to print and no ending to tell the
        // peer.
        return 2;
      }
    }
    m_.version = o_.manifestVersion;
    m_.batchId = RandomBatchId();
    m_.partSize = o_.partSize;
    m_.bundleSize = o_.bundleSize;
    m_.checksums = false;
    // Made only now because it is built from the manifest, which must be fully listed and filled
    // in first.
    ledger_.emplace(m_);
    // One buffer of 1 MiB serves both ReadInto and PrefixDigest, which do not run at the same
    // time.
    buffer_.resize(1 << 20);

    if (SendManifest()) {
      std::vector<RoundFile> round;
      // SendRound leaves the following round in next_; an empty one ends the batch with ending_
      // still Done.
      if (TakeAnswer(&round))
        while (!round.empty() && SendRound(round)) round = next_;
    }
    for (const std::string& line : ledger_->Details()) Say(line);
    if (!why_.empty()) Say(why_);
    const Ledger::Counts counts = ledger_->Count();
    std::printf("%s\n", SummaryLine(counts, ledger_->Rounds(), bytes_, ending_).c_str());
    std::fflush(stdout);
    return ExitStatus(counts, ending_);
  }

 private:
  // True when the wait met what it waited for; otherwise the batch ends
  // here as the wait's end says.
  bool Handle(WaitEnd end) {
    switch (end) {
      case WaitEnd::Met: return true;
      case WaitEnd::NoAnswer:
        ending_ = Ending::NoAnswer;
        why_ = "no answer from the other side (a cut cable, a stopped machine or program)";
        return false;
      // Both stops go through Closing, which sets the ending and tries to take the closing
      // document before false is returned.
      case WaitEnd::PeerStopped: Closing(false); return false;
      case WaitEnd::Stopped: Closing(true); return false;
    }
    return false;
  }

  bool SendManifest() {
    const morvane::SendResult r = SendBytes(kManifestName, Pack(EncodeManifest(m_)));
    // Records that this side spoke last and whether that went well, which the next step passes to
    // AfterSending.
    lastSent_ = true;
    lastGood_ = r.outcome == morvane::Outcome::Done;
    if (lastGood_) return true;
    if (StopAsked != 0) {
      Closing(true);
      return false;
    }
    // The two endings differ by whether the peer was met at all during the sending.
    ending_ = r.peerCame ? Ending::Broken : Ending::NoAnswer;
    why_ = "the manifest did not go across: " + r.status.text;
    return false;
  }

  bool TakeAnswer(std::vector<RoundFile>* round) {
    if (!Handle(AfterSending(lastGood_))) return false;
    const WaitEnd came = ForRequest();
    // Caught before Handle so that the reason can say what silence means at this point, where no
    // answer to the batch has come yet.
    if (came == WaitEnd::NoAnswer) {
      ending_ = Ending::NoAnswer;
      why_ = "the receiver did not answer the batch; it may be another program: send one file at a time";
      return false;
    }
    if (!Handle(came)) return false;
    std::string wire, headerName;
    const morvane::ReceiveResult r = ReceiveDocument(NameCount(kAnswerName), &wire, &headerName);
    lastSent_ = false;
    if (r.outcome != morvane::Outcome::Done) {
      why_ = "the answer did not come across: " + r.status.text;
      ending_ = Ending::Broken;
      // The condition never holds, so the wait cannot be met by it. Handle then replaces the
      // ending and reason set above with those of a stop or of silence.
      Handle(WaitFor([](std::uint8_t) { return false; }));
      return false;
    }
    FirstLine first;
    const auto line = FirstLineOf(wire);
    // The first line is read before unpacking, so that an answer in another version can be named
    // and its refusal quoted, though its body may not be readable here.
    if (!line || !ReadFirstLine(*line, &first) || first.kind != "answer") {
      ending_ = Ending::Broken;
      why_ = "what came is not an answer";
      return false;
    }
    if (first.version != kVersion) {
      ending_ = Ending::Refused;
      why_ = "the receiver answered in batch version " + std::to_string(first.version) +
             ", this sender speaks batch version 2";
      const std::string reason = RefusalOfOtherVersion(wire);
      if (!reason.empty()) why_ += ": " + reason;
      return false;
    }
    std::string document, why;
    Answer answer;
    if (!Unpack(wire, &document, &why) || !ParseAnswer(document, m_, &answer, &why)) {
      ending_ = Ending::Broken;
      why_ = "the answer cannot be read: " + why;
      return false;
    }
    // From here on, Closing expects a receipt rather than an answer.
    answered_ = true;
    if (answer.refused) {
      ending_ = Ending::Refused;
      why_ = "the receiver refused the batch: " + answer.reason;
      return false;
    }
    for (const AnswerLine& l : answer.lines)
      if (l.kind == AnswerLine::Part) {
        // Kept until the file is opened for its round, when OpenForRound compares it with the
        // digest of the same bytes here.
        partDigest_[l.index] = l.digest;
        Say("answer part \"" + m_.entries[l.index].path + "\" " + std::to_string(l.bytes));
      }
    *round = ledger_->TakeAnswer(answer);
    return true;
  }

  // The stop that --stop-after-transfers asks for is due: right after the
  // transfer that made the count, so that the peer meets it in a wait
  // between steps.
  bool StopHere() const { return o_.stopAfterTransfers >= 0 && transfers_ == o_.stopAfterTransfers; }

  // One round: its transfers, then its receipt; next_ holds the next
  // round's files.
  bool SendRound(const std::vector<RoundFile>& files) {
    ++round_;
    roundFiles_ = files;
    notWhole_.clear();
    // Cleared before `files` is used for planning, so the caller must pass a list of its own and
    // not next_ itself; Run passes a copy.
    next_.clear();
    const std::vector<PlannedTransfer> plan = PlanRound(m_, round_, files);
    for (const PlannedTransfer& t : plan) {
      // With a limit of 3 this holds before the fourth transfer; with 0 it holds before the first.
      // If the third was the round's last, the check after the loop catches it.
      if (StopHere()) {
        Closing(true);
        return false;
      }
      // Skipped for a round's first transfer, because the answer or receipt received just before
      // has cleared lastSent_.
      if (lastSent_ && !Handle(AfterSending(lastGood_))) return false;
      TransferImage image;
      {
        Working working;
        Build(t, image);
      }
      // Taken after the image is built, so that time spent reading files does not count as silence
      // of the peer.
      const Clock::time_point first = Clock::now();
      morvane::SendResult r;
      for (;;) {
        if (!Handle(ReadyToRequest())) return false;
        // A repeat sends the same image and does not build it again, so the statuses recorded by
        // Build still describe what crosses.
        r = SendImage(kFileName, image);
        lastSent_ = true;
        lastGood_ = r.outcome == morvane::Outcome::Done;
        if (r.peerCame) break;
        if (StopAsked != 0) {
          Closing(true);
          return false;
        }
        // The receiver never met the first turnaround: nothing of this
        // transfer was taken, so it is asked for again while the peer lives.
        if (Clock::now() - first >= kNoSign) {
          ending_ = Ending::NoAnswer;
          why_ = "no answer from the other side (a cut cable, a stopped machine or program)";
          return false;
        }
      }
      // Counts transfers that ended early too, whereas bytes_ takes in only those that went across
      // whole.
      ++transfers_;
      if (lastGood_) bytes_ += t.DataBytes();
      if (!lastGood_) {
        // Every file with a piece in the failed transfer is marked, since TakeReceipt must not
        // accept it as in place.
        for (const Piece& p : t.pieces) notWhole_.insert(p.entry);
        Say("a data transfer ended early: " + r.status.text);
        if (StopAsked != 0) {
          Closing(true);
          return false;
        }
      }
    }
    if (StopHere()) {
      Closing(true);
      return false;
    }
    if (!Handle(AfterSending(lastGood_))) return false;
    if (!Handle(ForRequest())) return false;
    std::string wire, headerName;
    const morvane::ReceiveResult r = ReceiveDocument(NameCount(kReceiptName), &wire, &headerName);
    lastSent_ = false;
    if (r.outcome != morvane::Outcome::Done) {
      ending_ = Ending::Broken;
      why_ = "the receipt did not come across: " + r.status.text;
      Handle(WaitFor([](std::uint8_t) { return false; }));
      return false;
    }
    Receipt receipt;
    std::string document, why;
    // The receipt is parsed against this round's number and files, and as an ordinary receipt, not
    // a closing one.
    if (!Unpack(wire, &document, &why) ||
        !ParseReceipt(document, m_, round_, RoundEntries(m_, round_, roundFiles_), false, &receipt, &why)) {
      ending_ = Ending::Broken;
      why_ = "the receipt cannot be read: " + why;
      return false;
    }
    TakeReceipt(receipt, false);
    return true;
  }

  // Serves both the round's receipt and the closing one. The ledger takes the receipt first, and
  // the loop below then corrects its result, so the two cannot be swapped.
  void TakeReceipt(const Receipt& receipt, bool closing) {
    for (const ReceiptLine& l : receipt.lines)
      if (l.kind == ReceiptLine::Damaged) {
        // A part that is still held can be continued in a later round, so its new digest replaces
        // the old one; otherwise the old digest describes nothing and goes.
        if (l.held)
          partDigest_[l.index] = l.digest;
        else
          partDigest_.erase(l.index);
      }
    next_ = ledger_->TakeReceipt(receipt, roundFiles_, closing);
    // The receipt cannot put in place what this side did not send whole.
    for (std::size_t p = 0; p < receipt.reached && p < roundFiles_.size(); ++p) {
      const std::size_t entry = roundFiles_[p].entry;
      // Only an Ok is put in doubt; a fate that is already something else stays as the ledger set
      // it.
      if (ledger_->FateOf(entry) != Fate::Ok) continue;
      const auto status = sentStatus_.find(entry);
      // A file sent with a status other than as listed went out with filler or unproven data, so
      // its own status decides between withdrawn and failed and gives the reason.
      if (status != sentStatus_.end() && status->second != kAsListed) {
        const StatusMeaning meaning = MeaningOf(status->second);
        ledger_->Set(entry, meaning.fate == StatusMeaning::Withdrawn ? Fate::Withdrawn : Fate::Failed,
                     meaning.reason.empty() ? "the receipt calls it in place, but it was not sent whole" : meaning.reason);
      } else if (notWhole_.count(entry)) {
        ledger_->Set(entry, Fate::Failed, "the receipt calls it in place, but it was not sent whole");
      }
    }
    // The statuses belong to one round; left in place, they would spoil a file that is sent
    // properly in the next.
    sentStatus_.clear();
  }

  // The stop: this side's (`mine`) or the peer's. The receiver sends the
  // closing document; this side takes it.
  void Closing(bool mine) {
    HoldStopState();
    ending_ = mine ? Ending::Stopped : Ending::PeerStopped;
    why_ = mine ? "the batch was stopped" : "the other side stopped";
    // A file may still be open here, as its pieces can be spread over several transfers and the
    // stop may fall between them.
    CloseOpenFile();
    // The receiver may have begun its document before it could see this
    // side's stop state: then that document is the one this side takes.
    if (PeerHoldsStopState() == PeerAtStop::NotSeen) {
      why_ += "; the other side did not show its stop state";
    } else if (ForRequest(false) != WaitEnd::Met) {
      why_ += "; no closing document came";
    } else {
      std::string wire, headerName;
      // A count of 0 is given here instead of that of an awaited name; whether an answer or a
      // receipt came is told by its first line.
      const morvane::ReceiveResult r = ReceiveDocument(0, &wire, &headerName);
      std::string document, why;
      FirstLine first;
      const auto line = FirstLineOf(wire);
      if (r.outcome != morvane::Outcome::Done) {
        why_ += "; the closing document did not come across: " + r.status.text;
      } else if (!line || !ReadFirstLine(*line, &first) || !Unpack(wire, &document, &why)) {
        why_ += "; the closing document cannot be read: " + why;
      } else if (first.kind == "receipt" && answered_) {
        Receipt receipt;
        if (ParseReceipt(document, m_, round_, RoundEntries(m_, round_, roundFiles_), true, &receipt, &why))
          TakeReceipt(receipt, true);
        else
          why_ += "; the closing receipt cannot be read: " + why;
      } else if (first.kind == "answer" && !answered_) {
        Answer answer;
        // Before an answer has been taken, the one closing document that fits is a refusal.
        if (ParseAnswer(document, m_, &answer, &why) && answer.refused)
          why_ += "; the receiver refused the batch: " + answer.reason;
        else
          why_ += "; the closing answer cannot be read: " + why;
      } else {
        why_ += "; the closing document is not the one the batch was at";
      }
    }
    if (mine) HoldStopState();
  }

  void CloseOpenFile() {
    if (open_) {
      // The descriptor is -1 for a file that was withdrawn or could not be opened.
      if (open_->fd >= 0) ::close(open_->fd);
      open_.reset();
    }
  }

  // Opens the file of `entry` as it was listed; the status is 0 or why it
  // cannot be read as listed.
  int OpenListed(std::size_t entry, std::uint8_t* status) {
    // Files alone have a source, so `entry` must be the index of a file entry.
    const Source& s = *sources_[entry];
    *status = kAsListed;
    int fd;
    if (s.below.empty()) {
      // O_NONBLOCK keeps the open from hanging should a FIFO now stand in the file's place. Links
      // are followed here, as they were when the operand was listed.
      fd = ::open(s.root.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } else {
      int dir = ::open(s.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      // Stops one short of the end, as the last name is the file. For below = {a, b, f} it opens
      // the root, then a, then b, and f is opened after the loop.
      for (std::size_t i = 0; dir >= 0 && i + 1 < s.below.size(); ++i) {
        const int next = ::openat(dir, s.below[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // close may change errno, and StatusOfOpenError needs the one from the open that failed.
        const int error = errno;
        ::close(dir);
        dir = next;
        errno = error;
      }
      fd = dir < 0 ? -1 : ::openat(dir, s.below.back().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      const int error = errno;
      if (dir >= 0) ::close(dir);
      errno = error;
    }
    if (fd < 0) {
      *status = StatusOfOpenError(errno);
      return -1;
    }
    struct stat now;
    // The descriptor is returned even when the status is kChanged; the caller owns it and must
    // close it in either case.
    if (::fstat(fd, &now) != 0 || !SameAsListed(now, s.listed)) *status = kChanged;
    return fd;
  }

  // Reads [offset, offset + length) of `fd` into the image; returns the
  // piece's status (kChanged when the file is shorter than listed).
  std::uint8_t ReadInto(int fd, std::uint64_t offset, std::uint64_t length, TransferImage& image,
                        morvane::Sha256& hash) {
    std::uint64_t done = 0;
    while (done < length) {
      // At most one buffer at a time: a piece of 2.5 MiB takes at least three reads.
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), length - done));
      const ssize_t got = ::pread(fd, buffer_.data(), want, static_cast<off_t>(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) {
        const std::uint8_t status = got == 0 ? kChanged : (errno == EIO ? kCouldNotRead : kMayNotRead);
        // The rest is filled with zeros because the plan has fixed each piece's length; a short
        // piece would shift everything after it in the image.
        Zeros(length - done, image, hash);
        return status;
      }
      hash.Update(buffer_.data(), static_cast<std::size_t>(got));
      image.Append(buffer_.data(), static_cast<std::size_t>(got));
      done += static_cast<std::uint64_t>(got);
    }
    return kAsListed;
  }

  void Zeros(std::uint64_t count, TransferImage& image, morvane::Sha256& hash) {
    static const std::vector<std::uint8_t> zeros(1 << 16, 0);
    image.AppendZeros(count);
    // The digest must cover the same zeros as the image, fed in steps of 65536: 150000 zeros go in
    // as 65536, 65536 and 18928.
    while (count > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(zeros.size(), count));
      hash.Update(zeros.data(), n);
      count -= n;
    }
  }

  // The digest of the file's first `bytes` bytes, or nothing when they
  // cannot be read.
  std::optional<std::string> PrefixDigest(int fd, std::uint64_t bytes, bool corrupt) {
    morvane::Sha256 hash;
    std::uint64_t done = 0;
    while (done < bytes) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), bytes - done));
      const ssize_t got = ::pread(fd, buffer_.data(), want, static_cast<off_t>(done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return std::nullopt;
      // Flips one bit of the first byte, in the buffer only, so that the digest cannot match;
      // asked for by the liePrefix option.
      if (corrupt && done == 0) buffer_[0] ^= 1;
      hash.Update(buffer_.data(), static_cast<std::size_t>(got));
      done += static_cast<std::uint64_t>(got);
    }
    return morvane::HexDigest(hash.Finish());
  }

  // Compares the last component alone, so "x.txt" picks out both a/x.txt and b/x.txt, and a listed
  // name with a slash matches nothing.
  bool Listed(const std::vector<std::string>& names, const std::string& path) const {
    return std::find(names.begin(), names.end(), LastComponent(path)) != names.end();
  }

  // The status every piece of a file starts from in this round, with the
  // file opened where it is read. For a file sent from the receiver's part,
  // whether the part is the beginning of this file is known here, before
  // the first piece; it is told in the file's last piece only.
  void OpenForRound(std::size_t entry, std::uint64_t start) {
    CloseOpenFile();
    OpenFile f;
    f.entry = entry;
    const Entry& e = m_.entries[entry];
    // A withdrawn file is not opened at all; its status makes Build send zeros for every piece.
    if (Listed(o_.withdraw, e.path)) {
      f.status = kChanged;
    } else {
      f.fd = OpenListed(entry, &f.status);
      // Runs only when the receiver already holds `start` bytes. The whole prefix is read and
      // hashed, so opening a file with a large part takes time.
      if (f.status == kAsListed && start > 0) {
        const auto found = partDigest_.find(entry);
        const auto mine = PrefixDigest(f.fd, start, Listed(o_.liePrefix, e.path));
        if (!mine) f.status = kCouldNotRead;
        else if (found == partDigest_.end() || *mine != found->second) f.notBeginning = true;
      }
    }
    open_ = f;
  }

  // Appends the data of all pieces, one status byte for each piece, then a digest over both. Two
  // pieces of 10 and 20 bytes give 30 + 2 + 32 = 64 bytes.
  void Build(const PlannedTransfer& t, TransferImage& image) {
    morvane::Sha256 hash;
    std::vector<std::uint8_t> statuses;
    for (const Piece& p : t.pieces) {
      const RoundFile* round = nullptr;
      for (const RoundFile& f : roundFiles_)
        if (f.entry == p.entry) round = &f;
      // The file stays open from one piece to the next, even across transfers, so its prefix is
      // checked once. This counts on a file's pieces following one another in the plan.
      if (!open_ || open_->entry != p.entry) OpenForRound(p.entry, round ? round->start : 0);
      std::uint8_t status = open_->status;
      if (status == kAsListed) {
        status = ReadInto(open_->fd, p.offset, p.length, image, hash);
        struct stat now;
        // Looks again after the read, since the file may have been changed while it was being
        // read.
        if (status == kAsListed && (::fstat(open_->fd, &now) != 0 || !SameAsListed(now, sources_[p.entry]->listed)))
          status = kChanged;
        // A bad status sticks: the file's remaining pieces carry zeros and the same status.
        open_->status = status;
      } else {
        Zeros(p.length, image, hash);
      }
      // The pieces before the last go as read: what they carry counts once
      // the last piece says the part is this file's beginning.
      if (status == kAsListed && p.last && open_->notBeginning) status = kNotBeginning;
      // The first bad status of a file is the one kept for TakeReceipt.
      if (status != kAsListed && !sentStatus_.count(p.entry)) sentStatus_[p.entry] = status;
      statuses.push_back(status);
      if (p.last) CloseOpenFile();
    }
    // Hashed after the data and in the order they are appended, so that an altered status breaks
    // the digest as altered data would.
    hash.Update(statuses.data(), statuses.size());
    image.Append(statuses.data(), statuses.size());
    const morvane::Sha256Digest digest = hash.Finish();
    image.Append(digest.data(), digest.size());
  }

  // The single file being read, from its first piece to its last or to a stop.
  struct OpenFile {
    std::size_t entry = 0;
    int fd = -1;
    std::uint8_t status = kAsListed;
    bool notBeginning = false;  // the receiver's part is not this file's beginning
  };

  const SenderOptions& o_;
  Manifest m_;
  std::vector<std::optional<Source>> sources_;
  std::optional<Ledger> ledger_;
  Ending ending_ = Ending::Done;
  std::string why_;
  std::uint64_t bytes_ = 0;
  // Runs on across rounds, as the limit it is compared with is for the whole batch.
  std::int64_t transfers_ = 0;
  bool lastSent_ = false, lastGood_ = false, answered_ = false;
  std::uint64_t round_ = 0;
  std::vector<RoundFile> roundFiles_, next_;
  // This map and the two after it are keyed by the index of the manifest entry, not by position in
  // the round.
  std::map<std::size_t, std::string> partDigest_;
  std::map<std::size_t, std::uint8_t> sentStatus_;
  std::set<std::size_t> notWhole_;
  std::optional<OpenFile> open_;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace

int RunSender(const SenderOptions& options) {
  Sender sender(options);
  return sender.Run();
}

}  // namespace farend
