/*
 * Feeds a transfer's bytes to the link: file data, then one status byte per piece, then a SHA-256
 * of all before it. A file that fails still fills its planned length, with zeros for what is
 * missing and a status that tells why. BundleData reads its files ahead on a thread and hands out
 * only what ready_ covers, while PartData reads as each block is asked for. PartCheck hashes a
 * file's beginning on the side, for the status of its last piece.
 */
#include "batch/sending_pieces.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "batch/file_hash.h"

namespace morvane::batch {
namespace {

PieceStatus StatusOfError(int error) {
  if (error == ENOENT || error == ENOTDIR) return PieceStatus::Gone;
  if (error == EACCES || error == EPERM) return PieceStatus::MayNotRead;
  if (error == ELOOP) return PieceStatus::Changed;  // a link put in its place
  return PieceStatus::CouldNotRead;
}

bool AsListed(const struct stat& st, const Entry& e) {
  return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == e.size &&
         st.st_mtim.tv_sec == e.mtimeSeconds && static_cast<std::uint32_t>(st.st_mtim.tv_nsec) == e.mtimeNanoseconds;
}

}  // namespace

void SourceFile::Open(ListedFiles& files, const SendList& list, std::uint32_t index) {
  Close();
  entry_ = &list.manifest.entries[index];
  status_ = PieceStatus::Sent;
  fd_ = files.Open(index);
  if (fd_ < 0) return Fail(StatusOfError(errno));
  struct stat st;
  const ListedEntry& listed = list.listed[index];
  if (::fstat(fd_, &st) != 0) return Fail(StatusOfError(errno));
  // Device and inode tell apart a different file that carries the same name, size and time.
  if (!AsListed(st, *entry_) || st.st_dev != listed.device || st.st_ino != listed.inode) Fail(PieceStatus::Changed);
}

void SourceFile::Read(std::uint64_t offset, std::uint8_t* into, std::uint64_t length) {
  for (std::uint64_t got = 0; got < length;) {
    if (status_ != PieceStatus::Sent) {
      // A failure at byte 300 of 1000 leaves 700 zeros here, and later calls give zeros
      // throughout.
      std::memset(into + got, 0, length - got);
      return;
    }
    // pread leaves the file offset alone, which PartCheck's duplicate descriptor shares.
    const ssize_t n = ::pread(fd_, into + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail(StatusOfError(errno));
    else if (n == 0) Fail(PieceStatus::Changed);  // it ended early
    else got += static_cast<std::uint64_t>(n);
  }
}

void SourceFile::CheckAfterRead() {
  struct stat st;
  if (status_ == PieceStatus::Sent && (::fstat(fd_, &st) != 0 || !AsListed(st, *entry_))) Fail(PieceStatus::Changed);
}

void SourceFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

BundleData::BundleData(ListedFiles& files, const SendList& list, const Transfer& transfer)
    : files_(files), list_(list), transfer_(transfer), bytes_(static_cast<std::size_t>(transfer.Size()), '\0') {
  reader_ = std::thread([this] { ReadAll(); });
}

BundleData::~BundleData() {
  if (reader_.joinable()) reader_.join();
}

void BundleData::ReadAll() {
  std::uint8_t* const out = reinterpret_cast<std::uint8_t*>(bytes_.data());
  std::uint64_t at = 0;
  std::vector<PieceStatus> statuses;
  for (const Piece& piece : transfer_.pieces) {
    SourceFile file;
    file.Open(files_, list_, piece.index);
    file.Read(0, out + at, piece.length);
    file.CheckAfterRead();
    // Zeroes also what was read before the file failed; this must come before ready_ rises, as
    // Read copies up to there without the lock.
    if (file.Status() != PieceStatus::Sent) std::memset(out + at, 0, piece.length);
    statuses.push_back(file.Status());
    at += piece.length;
    std::lock_guard<std::mutex> lock(mutex_);
    ready_ = at;
    progress_.notify_all();
  }
  // For pieces of 100 and 50 bytes the statuses land at 150 and 151, and the digest of those 152
  // bytes at 152 to 183.
  for (const PieceStatus s : statuses) out[at++] = static_cast<std::uint8_t>(s);
  Sha256 digest;
  digest.Update(out, at);
  const Sha256Digest d = digest.Finish();
  std::memcpy(out + at, d.data(), d.size());
  std::lock_guard<std::mutex> lock(mutex_);
  statuses_ = std::move(statuses);
  ready_ = bytes_.size();
  progress_.notify_all();
}

void BundleData::WaitFor(std::uint64_t bytes) {
  std::unique_lock<std::mutex> lock(mutex_);
  progress_.wait(lock, [&] { return ready_ >= bytes; });
}

bool BundleData::Read(std::uint8_t* buffer, std::int32_t want, std::string* reason) {
  if (at_ + static_cast<std::uint64_t>(want) > bytes_.size()) {
    *reason = "more than the transfer holds";
    return false;
  }
  WaitFor(at_ + static_cast<std::uint64_t>(want));
  std::memcpy(buffer, bytes_.data() + at_, static_cast<std::size_t>(want));
  at_ += static_cast<std::uint64_t>(want);
  return true;
}

const std::vector<PieceStatus>& BundleData::Statuses() {
  // The reader fills statuses_ before ready_ reaches the full size and touches it no more, so the
  // reference can be used without the lock.
  WaitFor(bytes_.size());
  return statuses_;
}

// For a piece of 1000 bytes read in blocks of 512, the second block takes 488 data bytes and 24 of
// the 33-byte trailer, and the third the last 9.
bool PartData::Read(std::uint8_t* buffer, std::int32_t want, std::string*) {
  std::int32_t filled = 0;
  // The piece's bytes, as far as this block reaches.
  if (at_ < piece_.length) {
    const std::uint64_t n = std::min<std::uint64_t>(piece_.length - at_, static_cast<std::uint64_t>(want));
    file_.Read(piece_.offset + at_, buffer, n);
    filled = static_cast<std::int32_t>(n);
  }
  // Then the trailer, made once the piece's last byte is read.
  if (at_ + static_cast<std::uint64_t>(filled) == piece_.length && !trailerMade_) {
    if (piece_.last) file_.CheckAfterRead();
    sent_ = file_.Status() != PieceStatus::Sent ? file_.Status() : piece_.last ? lastStatus_ : PieceStatus::Sent;
    trailerMade_ = true;
  }
  // Comes before the digest is updated, which must cover the bytes as they go across; blocks that
  // went earlier keep what was read.
  if (file_.Status() != PieceStatus::Sent) std::memset(buffer, 0, static_cast<std::size_t>(filled));
  digest_.Update(buffer, static_cast<std::size_t>(filled));
  if (trailerMade_ && filled < want) {
    // Also true on the next call when the data ended exactly with a block; the trailer is built
    // once, as at_ then moves past the length.
    if (at_ + static_cast<std::uint64_t>(filled) == piece_.length) {
      trailer_[0] = static_cast<std::uint8_t>(sent_);
      digest_.Update(trailer_, 1);
      const Sha256Digest d = digest_.Finish();
      std::memcpy(trailer_ + 1, d.data(), d.size());
    }
    const std::uint64_t into = at_ + static_cast<std::uint64_t>(filled) - piece_.length;
    const std::int32_t n = static_cast<std::int32_t>(std::min<std::uint64_t>(sizeof trailer_ - into, want - filled));
    std::memcpy(buffer + filled, trailer_ + into, static_cast<std::size_t>(n));
    filled += n;
  }
  at_ += static_cast<std::uint64_t>(filled);
  return filled == want;
}

// A descriptor of its own lets the check go on when the SourceFile is closed.
PartCheck::PartCheck(int fd, const HeldPart& held) : fd_(fd >= 0 ? ::fcntl(fd, F_DUPFD_CLOEXEC, 0) : -1) {
  thread_ = std::thread([this, held] {
    // A file shorter than the part does not begin with it.
    Sha256Digest digest{};
    std::uint64_t bytes = 0;
    std::string reason;
    agrees_ = fd_ >= 0 && HashFile(fd_, &digest, &bytes, &reason, held.bytes) && bytes == held.bytes &&
              digest == held.digest;
    // Set after agrees_, which SendPart reads without waiting once Done says so.
    done_ = true;
  });
}

PartCheck::~PartCheck() {
  Wait();
  if (fd_ >= 0) ::close(fd_);
}

void PartCheck::Wait() {
  if (thread_.joinable()) thread_.join();
}

}  // namespace morvane::batch
