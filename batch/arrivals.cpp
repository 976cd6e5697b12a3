#include "batch/arrivals.h"

#include <algorithm>
#include <cstring>

#include "batch/messages.h"
#include "batch/paths.h"
#include "transfer/wire_format.h"

namespace morvane::batch {

RoundArrivals::RoundArrivals(ReceivingTree& tree, const Manifest& manifest, const std::vector<RoundFile>& round)
    : tree_(tree),
      manifest_(manifest),
      round_(round),
      settled_(round.size(), 0),
      placer_(tree, manifest, [this](std::uint32_t index, const std::string& failure) {
        Settle(index, failure.empty() ? ReceiptLine{index, Verdict::Ok, {}, 0, {}}
                                      : ReceiptLine{index, Verdict::Failed, failure, 0, {}});
      }) {}

RoundArrivals::~RoundArrivals() { placer_.Drain(); }

std::size_t RoundArrivals::PositionOf(std::uint32_t index) const {
  const auto at = std::lower_bound(round_.begin(), round_.end(), index,
                                   [](const RoundFile& f, std::uint32_t i) { return f.index < i; });
  return static_cast<std::size_t>(at - round_.begin());
}

void RoundArrivals::Settle(std::uint32_t index, ReceiptLine line) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t at = PositionOf(index);
  if (at >= settled_.size()) return;
  settled_[at] = 1;
  if (line.verdict == Verdict::Ok) notOk_.erase(at);
  else notOk_[at] = std::move(line);
}

bool RoundArrivals::IsSettled(std::uint32_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t at = PositionOf(index);
  return at < settled_.size() && settled_[at] != 0;
}

std::uint64_t RoundArrivals::TakeSettled(std::vector<ReceiptLine>* notOk) {
  placer_.Drain();
  std::lock_guard<std::mutex> lock(mutex_);
  const std::size_t reached =
      static_cast<std::size_t>(std::find(settled_.begin(), settled_.end(), 0) - settled_.begin());
  notOk->clear();
  for (auto& [at, line] : notOk_)
    if (at < reached) notOk->push_back(std::move(line));
  notOk_.clear();
  return reached;
}

// ---- One transfer ----------------------------------------------------------

TransferSink::TransferSink(RoundArrivals& round, const Transfer& transfer)
    : round_(round), transfer_(transfer), manifest_(round.manifest_) {}

ReceiveSink::Choice TransferSink::Begin(const std::string&, std::int32_t, std::string*) {
  // The blocks come by the planned size (KnownSize), whatever the header's
  // size field says; the trailer's digest decides. A later part of a file
  // that an earlier part settled already (damaged) is taken and dropped.
  if (!transfer_.bundle) {
    dropping_ = round_.IsSettled(transfer_.pieces.front().index);
    if (!dropping_) OpenPartial();
    return Choice::Take;
  }
  // The placer writes each file of the bundle as soon as its bytes are in.
  std::vector<Placer::File> files;
  std::uint64_t offset = 0;
  for (const Piece& p : transfer_.pieces) {
    files.push_back(Placer::File{p.index, offset, p.length});
    offset += p.length;
  }
  round_.placer_.Begin(std::move(files), transfer_.bytes);
  bundle_ = round_.placer_.Data();
  return Choice::Take;
}

std::int32_t TransferSink::KnownNameCount() const { return NameCountFor(kFileName.size()); }

bool TransferSink::OpenPartial() {
  const Piece& piece = transfer_.pieces.front();
  PartialFile& partial = round_.partial_;
  if (round_.partialIndex_ == piece.index && partial.IsOpen() && partial.Kept() == piece.offset) {
    partial.Mark();
    return true;
  }
  round_.partialIndex_ = piece.index;
  std::string reason;
  const int parent = round_.tree_.HeldParent(manifest_.entries[piece.index].path, &reason);
  if (parent < 0 || !partial.Open(parent, manifest_.entries[piece.index], piece.offset, &reason)) {
    writeFailure_ = reason;
    return false;
  }
  return true;
}

void TransferSink::TakePieceBytes(const std::uint8_t* data, std::int32_t count) {
  if (transfer_.bundle) {
    std::copy(data, data + count, bundle_ + at_);
    round_.placer_.Arrived(at_ + static_cast<std::uint64_t>(count));
    return;
  }
  // A larger file: written as its blocks come, each a whole checked block
  // (or the file's tail in the transfer's last block).
  if (!writeFailure_.empty() || dropping_) return;
  std::string reason;
  if (!round_.partial_.IsOpen() || !round_.partial_.Write(data, count, &reason))
    writeFailure_ = reason.empty() ? std::string("the file it goes into cannot be written") : reason;
}

bool TransferSink::Append(const std::uint8_t* data, std::int32_t count, std::string*) {
  const std::uint64_t size = transfer_.Size();
  const std::uint64_t digestAt = size - Transfer::kTrailerDigestBytes;
  // Everything before the digest is hashed; the pieces go to their files,
  // the status bytes and the digest into the trailer.
  const std::int32_t hashed = static_cast<std::int32_t>(std::min<std::uint64_t>(
      static_cast<std::uint64_t>(count), at_ < digestAt ? digestAt - at_ : 0));
  digest_.Update(data, static_cast<std::size_t>(hashed));
  const std::int32_t pieces = static_cast<std::int32_t>(std::min<std::uint64_t>(
      static_cast<std::uint64_t>(count), at_ < transfer_.bytes ? transfer_.bytes - at_ : 0));
  if (pieces > 0) TakePieceBytes(data, pieces);
  if (count > pieces && trailer_.size() + static_cast<std::size_t>(count - pieces) <= size - transfer_.bytes)
    trailer_.append(reinterpret_cast<const char*>(data + pieces), static_cast<std::size_t>(count - pieces));
  at_ += static_cast<std::uint64_t>(count);
  return true;
}

bool TransferSink::Finish(std::string*) {
  if (ended_ || dropping_) return true;
  ended_ = true;
  const std::size_t statuses = transfer_.pieces.size();
  bool agrees = at_ == transfer_.Size() && trailer_.size() == statuses + Transfer::kTrailerDigestBytes;
  if (agrees) {
    const Sha256Digest got = digest_.Finish();
    agrees = std::memcmp(got.data(), trailer_.data() + statuses, got.size()) == 0;
  }
  if (transfer_.bundle) SettleBundle(agrees);
  else SettleFile(agrees);
  return true;
}

void TransferSink::Abandon(Outcome outcome) {
  if (ended_ || dropping_) return;
  ended_ = true;
  // A transfer a stop cut off reaches none of its files: the closing
  // receipt ends before them, and what came of a file that goes alone stays
  // in its part for a rerun.
  const bool stopped =
      writeFailure_.empty() && (outcome == Outcome::Interrupted || outcome == Outcome::PeerStopped);
  if (transfer_.bundle) {
    if (bundle_) round_.placer_.End({});
    if (stopped) return;
    for (const Piece& p : transfer_.pieces) round_.Settle(p.index, Damaged(p.index, false));
    return;
  }
  if (stopped) return;
  // The whole checked blocks that came stay: a later round goes on from them.
  const Piece& p = transfer_.pieces.front();
  round_.Settle(p.index, writeFailure_.empty() ? Damaged(p.index, true)
                                               : ReceiptLine{p.index, Verdict::Failed, writeFailure_, 0, {}});
  if (!writeFailure_.empty()) round_.partial_.Drop();
}

ReceiptLine TransferSink::Damaged(std::uint32_t index, bool keep) {
  ReceiptLine line{index, Verdict::Damaged, {}, 0, {}};
  if (keep && round_.partialIndex_ == index && round_.partial_.IsOpen() && round_.partial_.Kept() > 0) {
    const HeldPart held = round_.partial_.Held();
    line.keptBytes = held.bytes;
    line.keptDigest = held.digest;
  }
  return line;
}

void TransferSink::SettleBundle(bool agrees) {
  std::vector<bool> place(transfer_.pieces.size());
  for (std::size_t i = 0; i < transfer_.pieces.size(); ++i) {
    const Piece& p = transfer_.pieces[i];
    const auto status = agrees ? StatusOf(static_cast<std::uint8_t>(trailer_[i])) : std::nullopt;
    if (status == PieceStatus::Sent) place[i] = true;
    else if (!status || *status == PieceStatus::PartDiffers) round_.Settle(p.index, Damaged(p.index, false));
    else round_.Settle(p.index, msg::LineForStatus(p.index, *status));
  }
  round_.placer_.End(std::move(place));
}

void TransferSink::SettleFile(bool agrees) {
  const Piece& p = transfer_.pieces.front();
  PartialFile& partial = round_.partial_;
  if (!writeFailure_.empty()) {
    partial.Drop();
    round_.Settle(p.index, ReceiptLine{p.index, Verdict::Failed, writeFailure_, 0, {}});
    return;
  }
  const auto status = agrees ? StatusOf(static_cast<std::uint8_t>(trailer_[0])) : std::nullopt;
  if (!status) {
    // What this transfer brought is not known to be right: the part goes
    // back to where it began.
    partial.BackToMark();
    round_.Settle(p.index, Damaged(p.index, true));
  } else if (*status == PieceStatus::PartDiffers) {
    partial.Drop();
    round_.Settle(p.index, Damaged(p.index, false));
  } else if (*status != PieceStatus::Sent) {
    partial.Drop();
    round_.Settle(p.index, msg::LineForStatus(p.index, *status));
  } else if (p.last) {
    std::string reason;
    if (partial.Place(&reason)) round_.Settle(p.index, ReceiptLine{p.index, Verdict::Ok, {}, 0, {}});
    else round_.Settle(p.index, ReceiptLine{p.index, Verdict::Failed, reason, 0, {}});
  }
  // A part that is not the file's last: the file goes on in the next transfer.
}

std::uint64_t TransferSink::FilesEnded() const { return transfer_.FilesEnded(); }

}  // namespace morvane::batch
