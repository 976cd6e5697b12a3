#include "receive.h"

#include <string>

#include "chunk_io.h"
#include "codepage.h"
#include "file_io.h"
#include "labels.h"
#include "messages.h"
#include "name_check.h"
#include "port/handshakes.h"
#include "port/port_access.h"
#include "port/registers.h"
#include "port/state.h"
#include "port/wait.h"
#include "wire_format.h"

namespace morvane {
namespace {

// Ends the operation after a failure: the message, the port back to idle,
// the file closed when it has been created. What was stored stays.
void Abort(std::string_view message) {
  ShowStatus(message);
  ResetPort();
  CloseFile(&State.TransferFile);
}

// Reads the transfer header up to its last name byte, by byte reads only:
// State.FileLen and State.FileName; returns the name count. A wait that runs
// out sets State.TimedOut and ends the header at once.
std::int32_t ReadHeader() {
  const std::uint16_t ecr = State.EcrPort;
  const std::uint16_t fifo = State.FifoPort;
  if (!WaitForBits(ecr, reg::ECR_FULL, reg::ECR_FULL, PollLimit)) return 0;
  std::uint8_t size[HeaderSizeBytes];
  for (std::uint8_t& byte : size) byte = PortReadByte(fifo);
  State.FileLen = DecodeFileLen(size);
  const std::int32_t nameCount = PortReadByte(fifo);
  for (std::int32_t i = 0; i < nameCount; ++i) {
    if (!WaitForBits(ecr, reg::ECR_EMPTY, 0, PollLimit)) break;
    StoreNameByte(State.FileName, i, PortReadByte(fifo));
  }
  return nameCount;
}

}  // namespace

void ReceiveOperation() {
  ClearTransferLabels();
  if (State.PortValid == 0) {
    ShowStatus(msg::NoValidPort);
    return;
  }
  State.FileName.bytes[0] = 0;
  State.TimedOut = 0;

  SyncAsReceiver();
  if (State.TimedOut == 1) {
    Abort(msg::ReceiveTimeout01);
    return;
  }

  const std::int32_t nameCount = ReadHeader();
  if (State.TimedOut == 1) {
    Abort(msg::ReceiveTimeout02);
    return;
  }
  // A 255-byte name comes with its length byte but only 254 characters:
  // keep the characters that came.
  TrimReceivedName(State.FileName, nameCount);
  const std::string received = State.FileName.Characters();
  const std::string shownName = DisplayName(received);

  // Refused before the second turnaround, so the sender never reports a
  // transfer that created no file.
  if (State.FileLen < 0) {
    Abort(msg::NegativeSize(State.FileLen));
    return;
  }
  if (const auto problem = ReceivedNameProblem(received)) {
    Abort(msg::NameRefused(shownName, *problem));
    return;
  }

  SyncAsReceiver();
  if (State.TimedOut == 1) {
    Abort(msg::ReceiveTimeout03);
    return;
  }

  // Only in the current directory, only a regular file, never through a link.
  const std::string fileName = Windows1252ToUtf8(FinalComponent(received));
  std::string reason;
  State.TransferFile = CreateForReceiving(fileName, &reason);
  if (State.TransferFile < 0) {
    Abort(msg::CannotCreate(fileName, reason));
    return;
  }

  State.BlockCount = State.FileLen / BlockDataSize;
  State.LastBlockLen = State.FileLen - State.BlockCount * BlockDataSize;
  if (State.LastBlockLen != 0) ++State.BlockCount;
  State.Label6->SetText(std::to_string(State.BlockCount));
  State.Label8->SetText(std::to_string(State.FileLen));
  State.Label18->SetText(shownName);
  State.Label19->SetText(msg::BlockSizeText);
  State.Label6->Refresh();
  State.Label8->Refresh();
  State.Label18->Refresh();
  State.Label19->Refresh();
  State.ProgressBar1->SetMaximum(State.BlockCount);
  State.ProgressBar1->SetStep(1);

  std::uint8_t* const buffer = State.BlockBuffer.data();
  for (std::int32_t block = 1; block <= State.BlockCount; ++block) {
    State.BlockLen = BlockWireSize;
    if (block == State.BlockCount && State.LastBlockLen != 0) State.BlockLen = State.LastBlockLen + 2;
    const std::int32_t dataLen = State.BlockLen - 2;

    for (;;) {
      State.ChecksumOk = 1;
      if (ReadBlockWire(State.BlockLen)) {
        const std::uint16_t sent =
            static_cast<std::uint16_t>(buffer[dataLen] | (buffer[dataLen + 1] << 8));
        if (BlockChecksum(buffer, dataLen) != sent) State.ChecksumOk = 0;
      }
      if (State.TimedOut == 1) {
        Abort(msg::ReceiveTimeout03);
        return;
      }
      AckAsReceiver();
      if (State.TimedOut == 1) {
        Abort(msg::ReceiveTimeout04);
        return;
      }
      if (State.ChecksumOk != 0) break;
      ShowStatus(std::string(msg::ReceiveChecksumError) + std::to_string(block));
      State.Label12->Refresh();
    }
    State.ProgressBar1->StepIt();
    if (!WriteFully(State.TransferFile, buffer, dataLen, &reason)) {
      Abort(msg::CannotWrite(fileName, reason));
      return;
    }
  }

  State.ProgressBar1->SetPosition(0);
  if (!CloseFile(&State.TransferFile, &reason)) {
    ShowStatus(msg::CannotWrite(fileName, reason));
    ResetPort();
    return;
  }
  ShowStatus(msg::DataReceived);
}

}  // namespace morvane
