#include "send.h"

#include <fcntl.h>

#include <algorithm>
#include <string>

#include "chunk_io.h"
#include "clock.h"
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
#include "rate_text.h"
#include "sha256.h"
#include "text/terminal_text.h"
#include "text/utf8.h"
#include "wire_format.h"

namespace morvane {
namespace {

// Ends the operation after a failure once the port check has passed: the
// message, the port back to idle, the file closed.
SendResult Abort(Outcome outcome, std::string_view message, const TextNotes& notes = {}) {
  SendResult result;
  result.outcome = outcome;
  result.status = ShowStatus(message, notes);
  ResetPort();
  CloseFile(&State.TransferFile);
  return result;
}

// Ends the operation before its port check, or with no port to check, or
// before anything of the port is touched.
SendResult Refuse(std::string_view message, const TextNotes& notes = {}) {
  SendResult result;
  result.status = ShowStatus(message, notes);
  return result;
}

// Writes the transfer header into the FIFO, by byte writes only. A wait
// that runs out sets State.TimedOut and ends the header at once.
void WriteHeader(const TransferHeader& header) {
  const std::uint16_t ecr = State.EcrPort;
  const std::uint16_t fifo = State.FifoPort;
  if (!WaitForBits(ecr, reg::ECR_EMPTY, reg::ECR_EMPTY, HeaderPollLimit)) return;
  for (std::int32_t i = 0; i < HeaderNameAt; ++i) PortWriteByte(fifo, header.bytes[i]);
  for (std::int32_t i = HeaderNameAt; i < header.headerLength; ++i) {
    if (!WaitForBits(ecr, reg::ECR_FULL, 0, NamePollLimit)) return;
    PortWriteByte(fifo, header.bytes[i]);
  }
  for (std::int32_t i = header.headerLength; i < header.length; ++i)
    PortWriteByte(fifo, header.bytes[i]);
}

// Data bytes of block `block` (from 1) of a file of `fileLen` bytes.
std::int32_t AnnouncedBlockLength(std::int32_t fileLen, std::int32_t block) {
  const std::int64_t rest = static_cast<std::int64_t>(fileLen) -
                            static_cast<std::int64_t>(block - 1) * BlockDataSize;
  return static_cast<std::int32_t>(std::min<std::int64_t>(BlockDataSize, rest));
}

// The size of the open State.TransferFile into *size; false after ending
// the operation (*failed) when the file cannot be sent.
bool TakeSendableSize(const std::string& localName, Outcome outcome, std::int32_t* size,
                      SendResult* failed) {
  std::string reason;
  switch (SizeForSending(State.TransferFile, size, &reason)) {
    case SendableSize::Ok: return true;
    case SendableSize::NotRegular:
      *failed = Abort(outcome, msg::NotARegularFile(localName), {msg::ShortNotARegularFile});
      break;
    case SendableSize::TooLarge:
      *failed = Abort(outcome, msg::FileTooLarge(localName), {msg::ShortFileTooLarge});
      break;
    case SendableSize::Unknown:
      *failed = Abort(outcome, msg::FileSizeUnknown(localName, reason), {msg::ShortFileSizeUnknown});
      break;
  }
  return false;
}

// The header name of the transfer into State.FileName and State.NameCount.
void TakeWireName(std::string_view wireName) {
  State.FileName.Assign(wireName);
  State.NameCount = NameCountFor(State.FileName.Length());
}

// One send from the open State.TransferFile (its position: the first byte
// to send), from the display of its name on.
class Send {
 public:
  // `sizeMayChange`: the size of a whole file is taken again after the wait
  // for the receiver; a part of a file is sent at the size it was given.
  Send(const std::string& localName, std::int32_t size, bool sizeMayChange, SendData* data = nullptr)
      : localName_(localName), size_(size), sizeMayChange_(sizeMayChange), data_(data) {}
  SendResult Run();

 private:
  // The first turnaround, the size as it stands now, the header and the
  // second turnaround. False when the operation ended (result_).
  bool Open();
  // Every block, each sent again while the receiver reports it damaged.
  bool SendBlocks();
  // One block's wire image until its good verdict.
  bool SendBlock(std::int32_t block);
  SendResult Finish();
  // The next block's data from the file or the caller's source.
  bool ReadBlock(std::uint8_t* buffer, std::int32_t want, std::string* reason) {
    if (!data_) return ReadFully(State.TransferFile, buffer, want, &State.LastBlockLen, reason);
    const bool ok = data_->Read(buffer, want, reason);
    State.LastBlockLen = ok ? want : 0;
    return ok;
  }

  bool Ended(SendResult result) {
    const bool peerCame = result_.peerCame;
    result_ = std::move(result);
    result_.peerCame = result_.peerCame || peerCame;
    if (result_.peerCame) {
      result_.fileSize = State.FileLen;
      result_.blockCount = State.BlockCount;
    }
    return false;
  }

  const std::string& localName_;
  std::int32_t size_;
  bool sizeMayChange_;
  SendData* data_;
  SendResult result_;
  Sha256 digest_;
  long long transferStart_ = 0, firstBlockStart_ = 0, firstBlockEnd_ = 0;
};

SendResult Send::Run() {
  State.Label18->SetText(localName_);
  State.Label19->SetText(msg::BlockSizeText);
  State.Label18->Refresh();
  State.Label19->Refresh();
  if (!Open() || !SendBlocks()) return std::move(result_);
  return Finish();
}

bool Send::Open() {
  State.TimedOut = 0;
  SyncAsSender();
  if (State.TimedOut == 1) return Ended(Abort(TimeoutOutcome(), msg::SendTimeout01));
  transferStart_ = MonotonicMilliseconds();
  result_.peerCame = true;

  SendResult failed;
  if (sizeMayChange_ && !TakeSendableSize(localName_, Outcome::FileFailed, &size_, &failed))
    return Ended(std::move(failed));
  State.FileLen = size_;
  State.BlockCount = State.FileLen / BlockDataSize + (State.FileLen % BlockDataSize != 0 ? 1 : 0);
  State.Label6->SetText(std::to_string(State.BlockCount));
  State.Label8->SetText(std::to_string(State.FileLen));
  State.Label6->Refresh();
  State.Label8->Refresh();

  State.TimedOut = 0;
  WriteHeader(BuildTransferHeader(State.FileLen, State.FileName));
  if (State.TimedOut == 1) return Ended(Abort(TimeoutOutcome(), msg::SendTimeout02));

  SyncAsSender();
  // Nothing counts as sent unless the receiver met this turnaround too: it
  // refuses a file it cannot store by leaving this turnaround alone.
  if (State.TimedOut == 1) return Ended(Abort(TimeoutOutcome(), msg::SendTimeout03));
  State.ProgressBar1->SetMaximum(State.BlockCount);
  State.ProgressBar1->SetStep(1);
  return true;
}

bool Send::SendBlocks() {
  std::uint8_t* const buffer = State.BlockBuffer.data();
  std::string reason;
  for (std::int32_t block = 1; block <= State.BlockCount; ++block) {
    // Exactly the bytes the header announced for this block, or the
    // receiver could never match it.
    const std::int32_t want = AnnouncedBlockLength(State.FileLen, block);
    if (!ReadBlock(buffer, want, &reason))
      return Ended(Abort(Outcome::FileFailed,
                         msg::BlockReadShort(localName_, block, want, State.LastBlockLen, reason),
                         {msg::ShortBlockReadShort(block)}));
    if (block == 1) firstBlockStart_ = MonotonicMilliseconds();
    if (!SendBlock(block)) return false;
    State.ProgressBar1->StepIt();
    KeepAliveCheck();  // the front end's turn, when it is due, between blocks
    if (block == 1) firstBlockEnd_ = MonotonicMilliseconds();
  }
  return true;
}

bool Send::SendBlock(std::int32_t block) {
  std::uint8_t* const buffer = State.BlockBuffer.data();
  for (std::int32_t attempt = 1;; ++attempt) {
    const std::uint16_t sum = BlockChecksum(buffer, State.LastBlockLen);
    buffer[State.LastBlockLen] = static_cast<std::uint8_t>(sum & 0xFF);
    buffer[State.LastBlockLen + 1] = static_cast<std::uint8_t>(sum >> 8);
    WriteBlockWire(State.LastBlockLen + 2);
    if (State.TimedOut == 1) return Ended(Abort(TimeoutOutcome(), msg::SendTimeout03));
    // While the receiver checks and stores the block.
    if (attempt == 1) digest_.Update(buffer, static_cast<std::size_t>(State.LastBlockLen));
    AckAsSender();
    if (State.TimedOut == 1) return Ended(Abort(TimeoutOutcome(), msg::SendTimeout04));
    if (State.ChecksumOk != 0) return true;
    // The receiver stops after the same bad verdict.
    if (attempt == DamagedAttemptLimit)
      return Ended(Abort(Outcome::TooManyAttempts, msg::SendAttemptLimit(block, attempt),
                         {msg::ShortAttemptLimit(block, attempt)}));
    ShowStatus(std::string(msg::SendChecksumError) + std::to_string(block));
    State.Label12->Refresh();
  }
}

SendResult Send::Finish() {
  State.ProgressBar1->SetPosition(0);
  CloseFile(&State.TransferFile);
  const long long transferEnd = MonotonicMilliseconds();
  result_.outcome = Outcome::Done;
  result_.sha256 = digest_.Finish();
  result_.fileSize = State.FileLen;
  result_.blockCount = State.BlockCount;
  result_.fileRate = RatePerSecondKiB(State.FileLen, transferEnd - transferStart_);
  result_.blockRate = RatePerSecondKiB(BlockWireSize, firstBlockEnd_ - firstBlockStart_);
  State.Label10->SetText(RateText(result_.fileRate, FileRatePrecision));
  result_.status = ShowStatus(msg::DataTransmitted);
  State.Label20->SetText(RateText(result_.blockRate, BlockRatePrecision));
  return std::move(result_);
}

// The file `typed` names in the current directory (UTF-8), from its name's
// checks on; `fileChosen` false: no file was chosen.
// Opens `openName` and sends it under the wire name already taken, shown
// as `shownName`; a file that cannot be opened is told as `openShown`.
SendResult SendOpened(const std::string& openName, const std::string& openShown, const std::string& shownName) {
  std::string openFailure;
  State.TransferFile = OpenOperand(openName, &openFailure);
  if (State.TransferFile < 0)
    return Abort(Outcome::NotStarted, msg::FileNotFound, {.detail = msg::CannotOpen(openShown, openFailure)});
  // Only a regular file has a size to announce, and it must fit the header.
  std::int32_t size = 0;
  SendResult failed;
  if (!TakeSendableSize(shownName, Outcome::NotStarted, &size, &failed)) return failed;
  return Send(shownName, size, true).Run();
}

SendResult SendTyped(const std::string& typed, bool fileChosen) {
  // The name goes on the wire in Windows-1252; the 255-byte cut counts its
  // bytes, and the open uses the name that was kept.
  const auto wireName = Utf8ToWindows1252(typed);
  TakeWireName(wireName ? *wireName : std::string());
  const std::string localName = Windows1252ToUtf8(State.FileName.Characters());

  if (!fileChosen)
    return Abort(Outcome::NotStarted, msg::FileNotFound,
                 {.detail = msg::CannotOpen(typed, msg::ReasonNoFileChosen)});
  if (!wireName)
    return Abort(Outcome::NotStarted, msg::NameNotRepresentable(typed), {msg::ShortNameNotRepresentable});
  // A name the receiver refuses is refused here, before the sender waits
  // for a receiver that would only end the transfer.
  if (const auto problem = ReceivedNameProblem(State.FileName.Characters()))
    return Abort(Outcome::NotStarted, msg::NameReceiverRefuses(DisplayName(State.FileName.Characters()), *problem),
                 {msg::ShortNameReceiverRefuses});
  return SendOpened(localName, localName, localName);
}

// The wire name of a name on disk that is not UTF-8: its own bytes, read as
// Windows-1252; empty with the refusal's texts when it cannot go.
std::string WireNameOnDisk(const std::string& onDisk, std::string* refusal, std::string_view* shortForm) {
  *shortForm = msg::ShortNameNotRepresentable;
  if (IsValidUtf8(onDisk)) {
    const auto wire = Utf8ToWindows1252(onDisk);
    if (!wire) *refusal = msg::NameNotRepresentable(onDisk);
    return wire.value_or(std::string());
  }
  if (!ReadsAsWindows1252(onDisk)) {
    *refusal = "Cannot send \"" + EscapeForTerminal(onDisk) + "\": " + std::string(msg::ReasonUndefinedInWindows1252);
    return {};
  }
  return onDisk;
}

}  // namespace

SendResult SendOperation() {
  ClearTransferLabels();
  if (State.PortValid == 0) return Refuse(msg::NoValidPort);
  if (State.NoFileSelected == 1) return Refuse(msg::NoValidFile);
  return SendTyped(State.Edit1->Text(), !State.FilePath.empty());
}

SendResult SendNamedFile(const std::string& name) {
  ClearTransferLabels();
  if (State.PortValid == 0) return Refuse(msg::NoValidPort);
  return SendTyped(name, true);
}

SendResult SendFileOnDisk(const std::string& onDisk) {
  // Refused at once, shown at once; nothing of the port is touched.
  const auto refused = [](std::string_view message, const TextNotes& notes = {}) {
    SendResult result = Refuse(message, notes);
    State.Label12->Refresh();
    return result;
  };
  ClearTransferLabels();
  if (State.PortValid == 0) return refused(msg::NoValidPort);
  if (State.NoFileSelected == 1) return refused(msg::NoValidFile);
  std::string refusal;
  std::string_view shortForm;
  const std::string wire = WireNameOnDisk(onDisk, &refusal, &shortForm);
  if (!refusal.empty()) return refused(refusal, {shortForm});
  if (const auto problem = ReceivedNameProblem(wire))
    return refused(msg::NameReceiverRefuses(DisplayName(wire), *problem), {msg::ShortNameReceiverRefuses});
  TakeWireName(wire);
  return SendOpened(onDisk, EscapeForTerminal(onDisk), Windows1252ToUtf8(wire));
}

SendResult SendFromSource(const SendSource& source) {
  ClearTransferLabels();
  if (State.PortValid == 0) return Refuse(msg::NoValidPort);
  TakeWireName(source.wireName);
  // A copy of the caller's descriptor: the operation closes its own.
  State.TransferFile = source.data ? -1 : ::fcntl(source.fd, F_DUPFD_CLOEXEC, 0);
  if ((!source.data && State.TransferFile < 0) || source.size < 0) return Abort(Outcome::NotStarted, msg::FileNotFound);
  return Send(source.shownName, source.size, source.wholeFile && !source.data, source.data).Run();
}

}  // namespace morvane
