#include "receive.h"

#include <string>

#include "chunk_io.h"
#include "codepage.h"
#include "file_io.h"
#include "labels.h"
#include "messages.h"
#include "name_check.h"
#include "port/handshakes.h"
#include "port/keep_alive.h"
#include "port/port_access.h"
#include "port/registers.h"
#include "port/state.h"
#include "port/wait.h"
#include "receiving_file.h"
#include "wire_format.h"

namespace morvane {
namespace {

// Reads the transfer header up to its last name byte, by byte reads only:
// State.FileLen and State.FileName; returns the name count (`knownCount`
// in its place when it is not 0). A wait that runs out sets State.TimedOut
// and ends the header at once.
std::int32_t ReadHeader(std::int32_t knownCount) {
  const std::uint16_t ecr = State.EcrPort;
  const std::uint16_t fifo = State.FifoPort;
  if (!WaitForBits(ecr, reg::ECR_FULL, reg::ECR_FULL, Limits.poll)) return 0;
  std::uint8_t size[HeaderSizeBytes];
  for (std::uint8_t& byte : size) byte = PortReadByte(fifo);
  State.FileLen = DecodeFileLen(size);
  const std::int32_t sentCount = PortReadByte(fifo);
  const std::int32_t nameCount = knownCount > 0 ? knownCount : sentCount;
  for (std::int32_t i = 0; i < nameCount; ++i) {
    if (!WaitForBits(ecr, reg::ECR_EMPTY, 0, Limits.poll)) break;
    StoreNameByte(State.FileName, i, PortReadByte(fifo));
  }
  return nameCount;
}

// One receive from its first handshake on, with the file it stores into.
class Receive {
 public:
  explicit Receive(ReceiveSink* sink) : sink_(sink) {}
  ReceiveResult Run();

 private:
  // The first turnaround and the header: State.FileLen and the name
  // (received_, shownName_). False when the receive ended.
  bool Meet();
  // Where the data goes: the sink, when it takes it, or a file under the
  // received name, made now; the block figures. False when refused.
  bool MakeRoom();
  // The second turnaround, then the figures shown.
  bool Open();
  // Every block, each verified and asked for again while it arrives damaged.
  bool ReceiveBlocks();
  // One block until it arrived intact (stored before its good verdict).
  bool ReceiveBlock(std::int32_t block);
  ReceiveResult Finish();

  // Ends the receive after a failure: the message, the port back to idle,
  // and of the file only what is whole: every block that arrived intact
  // and was written, kept as "<name>.part" (nothing more is left when the
  // whole file was in place already). Returns false for its callers.
  bool End(Outcome outcome, std::string_view message, const TextNotes& notes = {});

  // Stores the data: the sink while it takes it, file_ otherwise.
  bool Append(const std::uint8_t* data, std::int32_t count, std::string* reason) {
    return sink_ ? sink_->Append(data, count, reason) : file_.Append(data, count, reason);
  }
  bool Commit(std::string* reason) { return sink_ ? sink_->Finish(reason) : file_.Commit(reason); }

  ReceiveSink* sink_;  // null: the file under the received name
  ReceivingFile file_;
  ReceiveResult result_;
  std::string received_;   // the header's name as it came
  std::string shownName_;  // the same made safe for display
  std::int32_t writtenBlocks_ = 0;  // blocks that arrived intact and are on file
  Sha256 digest_;
};

bool Receive::End(Outcome outcome, std::string_view message, const TextNotes& notes) {
  result_.status = ShowStatus(message, notes);
  ResetPort();
  State.TransferFile = -1;
  result_.outcome = outcome;
  if (sink_) sink_->Abandon(outcome);
  if (result_.storageMade) {
    result_.placed = file_.Placed();
    result_.stalePart = file_.Stale();
    result_.kept = file_.Keep(file_.Appended(), writtenBlocks_);
  }
  return false;
}

ReceiveResult Receive::Run() {
  if (Meet() && MakeRoom() && Open() && ReceiveBlocks()) return Finish();
  return std::move(result_);
}

bool Receive::Meet() {
  State.FileName.bytes[0] = 0;
  State.TimedOut = 0;
  SyncAsReceiver();
  if (State.TimedOut == 1) return End(TimeoutOutcome(), msg::ReceiveTimeout01);
  result_.peerCame = true;

  const std::int32_t nameCount = ReadHeader(sink_ ? sink_->KnownNameCount() : 0);
  if (State.TimedOut == 1) return End(TimeoutOutcome(), msg::ReceiveTimeout02);
  // A 255-byte name comes with its length byte but only 254 characters:
  // keep the characters that came.
  TrimReceivedName(State.FileName, nameCount);
  received_ = State.FileName.Characters();
  shownName_ = DisplayName(received_);
  result_.shownName = shownName_;
  result_.fileSize = State.FileLen;
  return true;
}

bool Receive::MakeRoom() {
  // Everything that can refuse the file happens before the second
  // turnaround: the sender, left alone in it, ends with its time-out 03
  // instead of reporting a transfer that stored nothing.
  std::string reason;
  if (sink_) {
    ReceiveSink* const sink = sink_;
    sink_ = nullptr;  // until it takes the data
    switch (sink->Begin(received_, State.FileLen, &reason)) {
      case ReceiveSink::Choice::Take: sink_ = sink; break;
      case ReceiveSink::Choice::StoreAsFile: break;
      case ReceiveSink::Choice::Refuse:
        return End(Outcome::Refused, msg::CannotCreate(shownName_, reason), {msg::ShortCannotCreate});
    }
  }
  // A sink that knows the size receives by it: a size field damaged on the
  // way then costs nothing. Else a negative one is taken as no block, and
  // the sink sees the size differ.
  if (sink_ && sink_->KnownSize() >= 0) State.FileLen = sink_->KnownSize();
  if (sink_ && State.FileLen < 0) State.FileLen = 0;
  if (State.FileLen < 0)
    return End(Outcome::Refused, msg::NegativeSize(State.FileLen), {msg::ShortNegativeSize});
  if (!sink_) {
    if (const auto problem = ReceivedNameProblem(received_))
      return End(Outcome::Refused, msg::NameRefused(shownName_, *problem), {msg::ShortNameRefused});
    // Only in the current directory, only over a regular file, never
    // through a link; nothing is opened under the name itself.
    result_.fileName = Windows1252ToUtf8(FinalComponent(received_));
    if (!file_.Create(result_.fileName, &reason))
      return End(Outcome::Refused, msg::CannotCreate(result_.fileName, reason), {msg::ShortCannotCreate});
    result_.storageMade = true;
    State.TransferFile = file_.Descriptor();
  }
  State.BlockCount = State.FileLen / BlockDataSize;
  State.LastBlockLen = State.FileLen - State.BlockCount * BlockDataSize;
  if (State.LastBlockLen != 0) ++State.BlockCount;
  result_.blockCount = State.BlockCount;
  return true;
}

bool Receive::Open() {
  std::string reason;
  // An empty file is whole once the header has come: it goes in place now,
  // while a failure can still reach the sender (it has no verdict to wait for).
  if (State.BlockCount == 0 && !Commit(&reason))
    return End(Outcome::FileFailed, msg::CannotWrite(result_.fileName, reason), {msg::ShortCannotWrite});

  SyncAsReceiver();
  // With no block the file is in place already and the receive is complete.
  if (State.TimedOut == 1 && State.BlockCount > 0) return End(TimeoutOutcome(), msg::ReceiveTimeout03);

  State.Label6->SetText(std::to_string(State.BlockCount));
  State.Label8->SetText(std::to_string(State.FileLen));
  State.Label18->SetText(shownName_);
  State.Label19->SetText(msg::BlockSizeText);
  State.Label6->Refresh();
  State.Label8->Refresh();
  State.Label18->Refresh();
  State.Label19->Refresh();
  State.ProgressBar1->SetMaximum(State.BlockCount);
  State.ProgressBar1->SetStep(1);
  return true;
}

bool Receive::ReceiveBlocks() {
  for (std::int32_t block = 1; block <= State.BlockCount; ++block) {
    if (!ReceiveBlock(block)) return false;
    State.ProgressBar1->StepIt();
    KeepAliveCheck();  // the front end's turn, when it is due, between blocks
    // After the verdict, while the sender reads its next block.
    digest_.Update(State.BlockBuffer.data(), static_cast<std::size_t>(State.BlockLen - 2));
  }
  return true;
}

bool Receive::ReceiveBlock(std::int32_t block) {
  std::uint8_t* const buffer = State.BlockBuffer.data();
  const bool last = block == State.BlockCount;
  State.BlockLen = BlockWireSize;
  if (last && State.LastBlockLen != 0) State.BlockLen = State.LastBlockLen + 2;
  const std::int32_t dataLen = State.BlockLen - 2;
  std::string reason;
  for (std::int32_t damaged = 0;;) {
    State.ChecksumOk = 1;
    if (ReadBlockWire(State.BlockLen)) {
      const std::uint16_t sent = static_cast<std::uint16_t>(buffer[dataLen] | (buffer[dataLen + 1] << 8));
      if (BlockChecksum(buffer, dataLen) != sent) State.ChecksumOk = 0;
    }
    if (State.TimedOut == 1) return End(TimeoutOutcome(), msg::ReceiveTimeout03);
    // The good verdict says the block is stored: written, and for the
    // last block the whole file flushed and under its name. When that
    // fails no verdict goes out, and the sender's wait for it runs out.
    if (State.ChecksumOk == 1) {
      if (!Append(buffer, dataLen, &reason))
        return End(Outcome::FileFailed, msg::CannotWrite(result_.fileName, reason), {msg::ShortCannotWrite});
      ++writtenBlocks_;
      if (last && !Commit(&reason))
        return End(Outcome::FileFailed, msg::CannotWrite(result_.fileName, reason), {msg::ShortCannotWrite});
    }
    AckAsReceiver();
    if (State.TimedOut == 1) return End(TimeoutOutcome(), msg::ReceiveTimeout04);
    if (State.ChecksumOk != 0) return true;
    // The sender learns of the last damaged attempt from its bad verdict
    // and stops there too.
    if (++damaged == DamagedAttemptLimit)
      return End(Outcome::TooManyAttempts, msg::ReceiveAttemptLimit(block, damaged),
                 {msg::ShortAttemptLimit(block, damaged)});
    ShowStatus(std::string(msg::ReceiveChecksumError) + std::to_string(block));
    State.Label12->Refresh();
  }
}

ReceiveResult Receive::Finish() {
  State.ProgressBar1->SetPosition(0);
  State.TransferFile = -1;
  file_.Discard();  // in place: this only closes it
  result_.outcome = Outcome::Done;
  result_.sha256 = digest_.Finish();
  result_.stalePart = file_.Stale();
  result_.status = ShowStatus(msg::DataReceived);
  return std::move(result_);
}

ReceiveResult NoPort() {
  ReceiveResult result;
  result.status = ShowStatus(msg::NoValidPort);
  return result;
}

}  // namespace

ReceiveResult ReceiveOperation() {
  ClearTransferLabels();
  if (State.PortValid == 0) return NoPort();
  Receive receive(nullptr);
  return receive.Run();
}

ReceiveResult ReceiveInto(ReceiveSink& sink) {
  ClearTransferLabels();
  if (State.PortValid == 0) return NoPort();
  Receive receive(&sink);
  return receive.Run();
}

}  // namespace morvane
