#include "batch/arrivals.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "batch/paths.h"
#include "transfer/file_io.h"
#include "transfer/wire_format.h"

namespace morvane::batch {

bool FileArrival::EnsureOpen() {
  if (open_ || !failed_.empty()) return open_;
  std::string reason;
  const int parent = tree_.HeldParent(entry_.path, &reason);
  if (parent >= 0) open_ = file_.CreateIn(parent, LastComponent(entry_.path), &reason);
  if (!open_) failed_ = reason;
  return open_;
}

void FileArrival::Take(std::uint64_t offset, const std::uint8_t* data, std::int32_t count) {
  if (damaged_ || !failed_.empty()) return;  // dropped: the file goes again, or fails
  if (offset != received_ || received_ + static_cast<std::uint64_t>(count) > entry_.size) {
    damaged_ = true;
    return;
  }
  if (!EnsureOpen()) return;
  std::string reason;
  if (!file_.Append(data, count, &reason)) {
    failed_ = reason;
    return;
  }
  digest_.Update(data, static_cast<std::size_t>(count));
  received_ += static_cast<std::uint64_t>(count);
}

ReceiptLine FileArrival::Settle(std::uint32_t index) {
  bool placed = false;
  if (!damaged_ && failed_.empty() && received_ == entry_.size && EnsureOpen()) {
    if (digest_.Finish() != entry_.sha256) {
      damaged_ = true;
    } else {
      const int fd = file_.Descriptor();
      const timespec times[2] = {{0, UTIME_OMIT},
                                 {static_cast<time_t>(entry_.mtimeSeconds), static_cast<long>(entry_.mtimeNanoseconds)}};
      std::string reason;
      if (::fchmod(fd, static_cast<mode_t>(entry_.mode)) != 0 || ::futimens(fd, times) != 0)
        failed_ = ErrnoText(errno);
      else if (file_.CommitUnflushed(&reason))
        placed = true;
      else
        failed_ = reason;
    }
  }
  if (!placed) file_.Discard();
  open_ = false;
  if (placed) return ReceiptLine{index, Verdict::Ok, {}};
  if (!failed_.empty()) return ReceiptLine{index, Verdict::Failed, failed_};
  return ReceiptLine{index, Verdict::Damaged, {}};
}

ReceiveSink::Choice TransferSink::Begin(const std::string&, std::int32_t, std::string*) {
  // The blocks come by the planned size (KnownSize), whatever the header's
  // size field says; each file's digest decides.
  return Choice::Take;
}

FileArrival& TransferSink::ArrivalOf(const Piece& piece) {
  auto& arrival = (*arrivals_)[piece.index];
  if (!arrival) arrival = std::make_unique<FileArrival>(tree_, manifest_.entries[piece.index]);
  return *arrival;
}

void TransferSink::Settle(std::size_t i, bool whole) {
  const Piece& piece = transfer_.pieces[i];
  settled_[i] = true;
  FileArrival& arrival = ArrivalOf(piece);
  if (!whole) arrival.MarkDamaged();
  (*verdicts_)[piece.index] = arrival.Settle(piece.index);
  arrivals_->erase(piece.index);
}

bool TransferSink::Append(const std::uint8_t* data, std::int32_t count, std::string*) {
  while (count > 0 && piece_ < transfer_.pieces.size()) {
    const Piece& piece = transfer_.pieces[piece_];
    const std::uint64_t room = piece.length - inPiece_;
    const std::int32_t n = static_cast<std::int32_t>(std::min<std::uint64_t>(room, static_cast<std::uint64_t>(count)));
    ArrivalOf(piece).Take(piece.offset + inPiece_, data, n);
    data += n;
    count -= n;
    inPiece_ += static_cast<std::uint64_t>(n);
    if (inPiece_ == piece.length) {
      ++piece_;
      inPiece_ = 0;
    }
  }
  SettleDone();
  return true;
}

bool TransferSink::Finish(std::string*) {
  // Pieces of no bytes at the end are whole once everything else is.
  while (piece_ < transfer_.pieces.size() && transfer_.pieces[piece_].length == 0) ++piece_;
  SettleDone();
  return true;
}

void TransferSink::Abandon() {
  // The pieces that came whole stay good; the one under way and those after
  // it did not arrive.
  Finish(nullptr);
  for (std::size_t i = piece_; i < transfer_.pieces.size(); ++i) ArrivalOf(transfer_.pieces[i]).MarkDamaged();
}

void TransferSink::SettleDone() {
  for (std::size_t i = 0; i < piece_ && i < transfer_.pieces.size(); ++i)
    if (transfer_.pieces[i].last && !settled_[i]) Settle(i, true);
}

std::uint64_t TransferSink::SettleRest() {
  std::uint64_t files = 0;
  for (std::size_t i = 0; i < transfer_.pieces.size(); ++i) {
    if (!transfer_.pieces[i].last) continue;
    ++files;
    if (!settled_[i]) Settle(i, false);
  }
  return files;
}

std::int32_t TransferSink::KnownNameCount() const { return NameCountFor(kFileName.size()); }

}  // namespace morvane::batch
