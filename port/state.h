// The one process-wide transfer state record, its constants, and the display
// targets the logic writes to. Every field starts at zero or empty.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "port/display.h"

namespace morvane {

// Data bytes in a full block.
inline constexpr std::int32_t BlockDataSize = 64510;  // FBFEh
// A full block on the wire: data plus the 2-byte checksum; also the size of
// BlockBuffer and the number shown as the block size.
inline constexpr std::int32_t BlockWireSize = 64512;  // FC00h
// Bytes moved per FIFO fill or drain during a block (8 words in word mode).
inline constexpr std::int32_t ChunkSize = 16;
// Register reads allowed to most waits.
inline constexpr std::uint32_t PollLimit = 0xFFFFFF;  // 16,777,215
// Register reads allowed to the first wait of each phase turnaround, which
// also waits for the other user to press their button.
inline constexpr std::uint32_t PhasePollLimit = 0x1FFFFFFF;  // 536,870,911

// The counts of reads the waits allow: the two above, unless a test asks for
// smaller ones, so that a wait for a peer that never comes is as quick in a
// slow build as in a fast one. Nothing but a test changes them. The header's
// and the name's byte waits (wire_format.h) keep their own counts: they only
// run once the peer is there.
struct WaitLimits {
  std::uint32_t poll = PollLimit;
  std::uint32_t phase = PhasePollLimit;
};
inline WaitLimits Limits;

// A length-prefixed string of at most 255 bytes: byte 0 holds the length L,
// bytes 1..L the characters (8-bit bytes, as they go on the wire).
struct ShortString {
  std::array<std::uint8_t, 256> bytes{};

  std::uint8_t Length() const { return bytes[0]; }
  // The L characters after the length byte.
  std::string Characters() const {
    return std::string(reinterpret_cast<const char*>(bytes.data() + 1), bytes[0]);
  }
  // Keeps the first 255 bytes of `text`; the length byte holds the number kept.
  void Assign(std::string_view text);
};

// The side the port took in its last transfer, as its turnarounds left it:
// what the next transfer of a sequence must allow for (handshakes.h).
enum class LastRole : std::uint8_t { None, Sender, Receiver };

struct TransferState {
  // Port: written by the port selection, read by the handshakes and transfers.
  std::uint16_t PortBase = 0;
  // The port's ECP register block (FIFO, cnfgA, ECR): PortBase + 400h on
  // the ISA layout, elsewhere on a card; 0 stands for PortBase + 400h.
  std::uint16_t EcpBlock = 0;
  std::uint16_t DsrPort = 0;
  std::uint16_t DcrPort = 0;
  std::uint16_t FifoPort = 0;
  std::uint16_t CnfgAPort = 0;
  std::uint16_t EcrPort = 0;
  std::uint8_t ImplementationId = 0;
  std::uint8_t Use16Bit = 0;
  std::uint8_t PortValid = 0;

  // Handshakes.
  std::uint8_t TimedOut = 0;
  // Receiving side: 1 the block's checksum matched, 0 it did not. Sending
  // side: the verdict bit as read from the status register, 2 good, 0 bad.
  std::uint8_t ChecksumOk = 0;
  LastRole Role = LastRole::None;

  // File and transfer.
  std::string FilePath;          // Edit1's text at the last file-list click
  std::int32_t FileAttr = 0;     // attribute word of FilePath, -1 when the query failed
  std::uint8_t NoFileSelected = 0;
  ShortString FileName;
  std::int32_t NameCount = 0;
  std::int32_t FileLen = 0;
  std::int32_t BlockCount = 0;
  std::int32_t LastBlockLen = 0;
  std::int32_t BlockLen = 0;
  int TransferFile = -1;         // open file descriptor, -1 when no file is open
  std::array<std::uint8_t, BlockWireSize> BlockBuffer{};

  // Display targets. They point at a headless display until a window or a
  // terminal front end attaches its own; they are never null.
  TextTarget* Label6 = nullptr;   // "Number of blocks:"
  TextTarget* Label8 = nullptr;   // "File size:"
  TextTarget* Label10 = nullptr;  // "File transfered at rate:"
  TextTarget* Label12 = nullptr;  // "Status:"
  TextTarget* Label15 = nullptr;  // "Implementation:"
  TextTarget* Label18 = nullptr;  // "File name:"
  TextTarget* Label19 = nullptr;  // "Size of block:"
  TextTarget* Label20 = nullptr;  // "Block transfered at rate:"
  TextTarget* Edit1 = nullptr;    // the file-name box
  ProgressTarget* ProgressBar1 = nullptr;
};

// The one instance.
extern TransferState State;

// Puts every field back to its start value (zero or empty) and the display
// targets onto the built-in headless display. For tests and tools; the
// program itself never resets the record.
void ResetStateForTest();

// The headless display the state points at by default.
HeadlessDisplay& DefaultDisplay();

// Points the state's display targets at a set of components that carries
// them under their own names (a window, a terminal, a headless display).
template <class Targets>
void AttachDisplayTargets(Targets& targets) {
  State.Label6 = &targets.Label6;
  State.Label8 = &targets.Label8;
  State.Label10 = &targets.Label10;
  State.Label12 = &targets.Label12;
  State.Label15 = &targets.Label15;
  State.Label18 = &targets.Label18;
  State.Label19 = &targets.Label19;
  State.Label20 = &targets.Label20;
  State.Edit1 = &targets.Edit1;
  State.ProgressBar1 = &targets.ProgressBar1;
}

}  // namespace morvane
