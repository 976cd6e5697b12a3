// What the sender puts into each transfer of a round: the pieces' bytes,
// read from the listed files while they go (each file opened once, checked
// against its listing before and after it is read), then the trailer: a
// status byte for each piece and the SHA-256 of all before it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "batch/listing.h"
#include "batch/partial_file.h"
#include "batch/plan.h"
#include "transfer/send.h"
#include "transfer/sha256.h"

namespace morvane::batch {

// A listed file opened to be read for a round, and what was found on the
// way: a status other than Sent once it cannot be sent as listed.
class SourceFile {
 public:
  SourceFile() = default;
  SourceFile(const SourceFile&) = delete;
  SourceFile& operator=(const SourceFile&) = delete;
  ~SourceFile() { Close(); }
  // Opens entry `index` and checks it against its listing.
  void Open(ListedFiles& files, const SendList& list, std::uint32_t index);
  // `length` bytes from `offset` into `into`; once the status is not Sent
  // (or a read fails), zeros.
  void Read(std::uint64_t offset, std::uint8_t* into, std::uint64_t length);
  // After its last byte: checks that it did not change meanwhile.
  void CheckAfterRead();
  PieceStatus Status() const { return status_; }
  int Descriptor() const { return fd_; }
  void Close();

 private:
  void Fail(PieceStatus status) {
    if (status_ == PieceStatus::Sent) status_ = status;
  }
  const Entry* entry_ = nullptr;
  int fd_ = -1;
  PieceStatus status_ = PieceStatus::Sent;
};

// The data of a bundle transfer: its whole small files, read on a thread of
// its own ahead of the cable (each opened once, checked before and after it
// is read), then a status byte for each and the digest.
class BundleData final : public SendData {
 public:
  BundleData(ListedFiles& files, const SendList& list, const Transfer& transfer);
  ~BundleData() override;
  BundleData(const BundleData&) = delete;
  BundleData& operator=(const BundleData&) = delete;
  bool Read(std::uint8_t* buffer, std::int32_t want, std::string* reason) override;
  // Each piece's status, once every file is read.
  const std::vector<PieceStatus>& Statuses();

 private:
  void ReadAll();
  void WaitFor(std::uint64_t bytes);
  ListedFiles& files_;
  const SendList& list_;
  const Transfer& transfer_;
  std::string bytes_;  // the transfer's bytes, trailer included
  std::mutex mutex_;
  std::condition_variable progress_;
  std::uint64_t ready_ = 0;  // bytes of bytes_ ready to go
  std::vector<PieceStatus> statuses_;
  std::uint64_t at_ = 0;
  std::thread reader_;
};

// The data of a transfer of one part of a file that goes alone: its bytes
// read from `file` as they are sent, then the status byte and the digest.
// The status of the file's last piece is `lastStatus` (a part the receiver
// holds that does not match), unless the file itself fails.
class PartData final : public SendData {
 public:
  PartData(SourceFile& file, const Piece& piece, PieceStatus lastStatus)
      : file_(file), piece_(piece), lastStatus_(lastStatus) {}
  bool Read(std::uint8_t* buffer, std::int32_t want, std::string* reason) override;
  // The status the trailer carried (once it was sent).
  PieceStatus Sent() const { return sent_; }

 private:
  SourceFile& file_;
  const Piece& piece_;
  PieceStatus lastStatus_;
  std::uint64_t at_ = 0;  // bytes of the transfer produced
  Sha256 digest_;
  std::uint8_t trailer_[1 + 32] = {};
  bool trailerMade_ = false;
  PieceStatus sent_ = PieceStatus::Sent;
};

// Checks, on a thread of its own, whether the part a receiver holds is the
// beginning of the sender's file: its SHA-256 against the answer's.
class PartCheck {
 public:
  PartCheck(int fd, const HeldPart& held);
  ~PartCheck();
  PartCheck(const PartCheck&) = delete;
  PartCheck& operator=(const PartCheck&) = delete;
  bool Done() const { return done_; }
  // Once done: the part is the file's beginning.
  bool Agrees() const { return agrees_; }
  // Waits until it is done.
  void Wait();

 private:
  int fd_;
  std::atomic<bool> done_{false};
  bool agrees_ = false;
  std::thread thread_;
};

}  // namespace morvane::batch
