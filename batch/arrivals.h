// How a round's files arrive on the receiving side. Each transfer's bytes
// go to the files they belong to (a bundle's into memory, a larger file's
// into its partial file), its trailer is checked, and each file is settled:
// placed once it is whole and every digest agrees, or damaged, failed or
// withdrawn as the trailer and the disk say.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "batch/documents.h"
#include "batch/partial_file.h"
#include "batch/placer.h"
#include "batch/plan.h"
#include "batch/receiving_tree.h"
#include "transfer/receive.h"
#include "transfer/sha256.h"

namespace morvane::batch {

// The round's files as they are settled, in the round's order.
class RoundArrivals {
 public:
  RoundArrivals(ReceivingTree& tree, const Manifest& manifest, const std::vector<RoundFile>& round);
  // The placer is ended first: every bundle queued is placed or failed.
  ~RoundArrivals();

  // The round's files settled from the first on, once the placer has
  // finished: how many (the receipt's reached files), and the lines of those
  // that are not ok. They move out: the round is over.
  std::uint64_t TakeSettled(std::vector<ReceiptLine>* notOk);
  // What was written, flushed or not, is given up to the disk's queue:
  // waits for the placer.
  void DrainPlacer() { placer_.Drain(); }

 private:
  friend class TransferSink;
  // The position of entry `index` in the round.
  std::size_t PositionOf(std::uint32_t index) const;
  bool IsSettled(std::uint32_t index);
  void Settle(std::uint32_t index, ReceiptLine line);

  ReceivingTree& tree_;
  const Manifest& manifest_;
  const std::vector<RoundFile>& round_;
  std::vector<std::uint8_t> settled_;                 // by position in the round
  std::map<std::size_t, ReceiptLine> notOk_;          // by position: the settled files not in place
  std::mutex mutex_;                                  // settled_ and notOk_, which the placer writes too
  PartialFile partial_;                               // the file that goes alone, under way
  std::uint32_t partialIndex_ = UINT32_MAX;
  Placer placer_;
};

// The sink of one transfer of a round (PlanRound): the blocks come by the
// planned size, whatever the header says; its trailer decides.
class TransferSink final : public ReceiveSink {
 public:
  TransferSink(RoundArrivals& round, const Transfer& transfer);
  Choice Begin(const std::string& receivedName, std::int32_t size, std::string* reason) override;
  bool Append(const std::uint8_t* data, std::int32_t count, std::string* reason) override;
  // Every byte is in: the trailer is checked and the files settled.
  bool Finish(std::string* reason) override;
  // The transfer ended early: its files did not arrive (a larger file keeps
  // the whole blocks that came).
  void Abandon(Outcome outcome) override;
  std::int32_t KnownNameCount() const override;
  std::int32_t KnownSize() const override { return static_cast<std::int32_t>(transfer_.Size()); }
  // Files this transfer ended (their last piece was in it).
  std::uint64_t FilesEnded() const;

 private:
  bool OpenPartial();
  void TakePieceBytes(const std::uint8_t* data, std::int32_t count);
  void SettleBundle(bool digestAgrees);
  void SettleFile(bool digestAgrees);
  ReceiptLine Damaged(std::uint32_t index, bool keep);

  RoundArrivals& round_;
  const Transfer& transfer_;
  const Manifest& manifest_;
  std::uint64_t at_ = 0;        // bytes of the transfer so far
  Sha256 digest_;               // of the pieces and status bytes
  std::uint8_t* bundle_ = nullptr;  // a bundle's pieces, as the placer holds them
  std::string trailer_;         // the status bytes and the digest
  std::string writeFailure_;    // a write of a larger file that failed: the rest is dropped
  bool ended_ = false;          // settled by Finish or Abandon
  bool dropping_ = false;       // a later part of a file already settled: its bytes are dropped
};

}  // namespace morvane::batch
