// How a round's files arrive on the receiving side: each transfer's bytes
// go to the files they belong to, and each file is put in place once it is
// whole and matches the manifest.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "batch/documents.h"
#include "batch/plan.h"
#include "batch/receiving_tree.h"
#include "transfer/receive.h"
#include "transfer/receiving_file.h"
#include "transfer/sha256.h"

namespace morvane::batch {

// How one file of a batch arrives, in the pieces of one or more transfers:
// the data goes into a file of its own beside the target, is counted and
// hashed, and only a whole file of the manifest's size and digest is put in
// place, with the manifest's mode and time. A write that fails (a full
// disk) does not stop the transfers: the rest is dropped, and the file is
// reported failed with the reason.
class FileArrival {
 public:
  FileArrival(ReceivingTree& tree, const Entry& entry) : tree_(tree), entry_(entry) {}

  // Bytes of the file from `offset` on, as they come.
  void Take(std::uint64_t offset, const std::uint8_t* data, std::int32_t count);
  // What came of it is not the file (a transfer ended early or announced
  // another size): nothing of it is placed.
  void MarkDamaged() { damaged_ = true; }
  // After the transfer of its last piece: puts the file in place when it
  // is whole, and says how it went.
  ReceiptLine Settle(std::uint32_t index);

 private:
  bool EnsureOpen();

  ReceivingTree& tree_;
  const Entry& entry_;
  ReceivingFile file_;
  bool open_ = false;
  Sha256 digest_;
  std::uint64_t received_ = 0;
  bool damaged_ = false;
  std::string failed_;  // a write or placing failure, with its reason
};

// The arrivals of a round's files, by entry index: made when a file's first
// piece comes, gone once it is settled.
using Arrivals = std::map<std::uint32_t, std::unique_ptr<FileArrival>>;

// The sink of one transfer of a round (PlanRound): its bytes go, piece by
// piece, to the arrivals of the files they belong to. A file is settled as
// soon as its last piece is in, so that one file at a time is open.
class TransferSink final : public ReceiveSink {
 public:
  // The arrivals come from and go back to *arrivals; the verdicts of the
  // files settled go into *verdicts by entry index.
  TransferSink(ReceivingTree& tree, const Manifest& manifest, const Transfer& transfer, Arrivals* arrivals,
               std::map<std::uint32_t, ReceiptLine>* verdicts)
      : tree_(tree), manifest_(manifest), transfer_(transfer), arrivals_(arrivals), verdicts_(verdicts),
        settled_(transfer.pieces.size()) {}
  // After the receive, however it ended: settles the files whose last
  // piece is in this transfer and that are not settled yet (they did not
  // arrive whole). Returns how many files this transfer settled in all.
  std::uint64_t SettleRest();
  Choice Begin(const std::string& receivedName, std::int32_t size, std::string* reason) override;
  bool Append(const std::uint8_t* data, std::int32_t count, std::string* reason) override;
  bool Finish(std::string*) override;
  void Abandon() override;
  std::int32_t KnownNameCount() const override;
  std::int32_t KnownSize() const override { return static_cast<std::int32_t>(transfer_.bytes); }

 private:
  FileArrival& ArrivalOf(const Piece& piece);
  void Settle(std::size_t piece, bool whole);
  // Settles the pieces before the one under way that end their file.
  void SettleDone();

  ReceivingTree& tree_;
  const Manifest& manifest_;
  const Transfer& transfer_;
  Arrivals* arrivals_;
  std::size_t piece_ = 0;       // the piece the next byte belongs to
  std::uint64_t inPiece_ = 0;   // bytes of it so far
  std::map<std::uint32_t, ReceiptLine>* verdicts_;
  std::vector<bool> settled_;
};

}  // namespace morvane::batch
