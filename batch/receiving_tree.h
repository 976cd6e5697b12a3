// The receiving side's tree: every entry of a batch is looked at, made and
// put in place under the receiving directory through directory descriptors
// only. Each component of a path is opened with O_NOFOLLOW | O_DIRECTORY
// from the one above it, so nothing is ever followed, and nothing is made
// or written outside the receiving directory. A symbolic link, a file
// where a directory must be or a directory where a file must be fails that
// entry with its reason.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "batch/documents.h"
#include "transfer/receive.h"
#include "transfer/receiving_file.h"

namespace morvane::batch {

class ReceivingTree {
 public:
  ReceivingTree() = default;
  ReceivingTree(const ReceivingTree&) = delete;
  ReceivingTree& operator=(const ReceivingTree&) = delete;
  ~ReceivingTree();

  // Holds the current directory as the receiving directory. False with the
  // reason when it cannot be opened.
  bool Open(std::string* reason);

  // The answer for one entry. A directory is made when it is missing (mode
  // 0700 until Finish gives it its own); a file is "have" when a regular
  // file of that size and digest is there, "need" when there is none or
  // another regular file, "fail" with the reason otherwise.
  AnswerLine Check(const Entry& entry);

  // The directory that holds `path` (opened afresh, never followed); -1
  // with the reason. The caller closes it.
  int OpenParent(std::string_view path, std::string* reason);
  // The same, held by the tree until the next call for another directory
  // (entries of one directory follow each other): the caller does not
  // close it.
  int HeldParent(std::string_view path, std::string* reason);

  // Removes the directories Check made (empty ones only), deepest first:
  // for a batch refused after its entries were looked at.
  void RemoveMadeDirectories();

  // Free space for new data, in bytes.
  std::optional<std::uint64_t> FreeBytes(std::string* reason) const;

  // Gives every directory entry of `manifest` that Check made or found its
  // mode and modification time, deepest first, so that no later step
  // changes them again.
  void SetDirectoryTimes(const Manifest& manifest);

  // Flushes everything written under the receiving directory (the whole
  // file system it is on). False with the reason.
  bool Flush(std::string* reason) const;

 private:
  int OpenDirectory(std::string_view path, bool make, std::string* reason);
  int root_ = -1;
  std::vector<std::string> made_;  // directories Check made, in order
  std::string heldPath_;           // the directory HeldParent holds open
  int held_ = -1;
};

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

// The sink of one transfer of a round (PlanRound): its bytes go, piece by
// piece, to the arrivals of the files they belong to. A file is settled as
// soon as its last piece is in, so that one file at a time is open.
// The arrivals of a round's files, by entry index: made when a file's first
// piece comes, gone once it is settled.
using Arrivals = std::map<std::uint32_t, std::unique_ptr<FileArrival>>;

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
