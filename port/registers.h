// The ECP ISA register set of a parallel port: offsets, bits and the whole
// register values this program writes. Every register value used anywhere in
// the program is named here once.
#pragma once

#include <cstdint>

namespace morvane::reg {

// Base addresses the user can pick.
inline constexpr std::uint16_t kBase278 = 0x278;
inline constexpr std::uint16_t kBase378 = 0x378;
inline constexpr std::uint16_t kBase3BC = 0x3BC;
inline constexpr std::uint16_t kBases[] = {kBase278, kBase378, kBase3BC};

// Register offsets from the base.
inline constexpr std::uint16_t kDataOffset = 0x000;   // data register
inline constexpr std::uint16_t kDsrOffset = 0x001;    // device status
inline constexpr std::uint16_t kDcrOffset = 0x002;    // device control
inline constexpr std::uint16_t kFifoOffset = 0x400;   // data FIFO (mode 011) / cnfgA (mode 111)
inline constexpr std::uint16_t kCnfgAOffset = 0x400;
inline constexpr std::uint16_t kCnfgBOffset = 0x401;  // cnfgB (mode 111)
inline constexpr std::uint16_t kEcrOffset = 0x402;    // extended control
// A port answers base .. base + 7 and, in its ECP register block, base +
// 400h .. base + 407h (on a card the block lies elsewhere: the kernel's
// base_hi). Offsets 400h and up are counted from the block's start.
inline constexpr std::uint16_t kPortSpan = 8;
// Of these the program touches three at the base (data, status, control)
// and three in the ECP block (FIFO or cnfgA, cnfgB, ECR): base + 0..2 and
// block + 0..2. Its port permissions, and the check of who owns a port's
// addresses, cover exactly these.
inline constexpr std::uint16_t kRegistersUsed = 3;
inline constexpr std::uint16_t kEcpBlockOffset = 0x400;

// Device status register bits.
inline constexpr std::uint8_t DSR_nFAULT = 0x08;  // bit 3: the peer's request line
inline constexpr std::uint8_t DSR_PERROR = 0x20;  // bit 5: the receiver's verdict line

// Device control register bits.
inline constexpr std::uint8_t DCR_nINIT = 0x04;       // bit 2: the line follows the bit
inline constexpr std::uint8_t DCR_SELECTIN = 0x08;    // bit 3: 1 drives nSelectIn low (idle)
inline constexpr std::uint8_t DCR_DIRECTION = 0x20;   // bit 5: 1 reverse (the port receives)

// Extended control register fields.
inline constexpr std::uint8_t ECR_MODE_MASK = 0xE0;   // bits 7..5
inline constexpr std::uint8_t ECR_nERRINTREN = 0x10;  // bit 4
inline constexpr std::uint8_t ECR_DMAEN = 0x08;       // bit 3
inline constexpr std::uint8_t ECR_SERVICEINTR = 0x04; // bit 2
inline constexpr std::uint8_t ECR_FULL = 0x02;        // bit 1, read only
inline constexpr std::uint8_t ECR_EMPTY = 0x01;       // bit 0, read only

inline constexpr std::uint8_t ECR_MODE_STANDARD = 0x00;  // 000: FIFO emptied on entry
inline constexpr std::uint8_t ECR_MODE_PS2 = 0x20;       // 001: FIFO emptied on entry
inline constexpr std::uint8_t ECR_MODE_PPFIFO = 0x40;    // 010
inline constexpr std::uint8_t ECR_MODE_ECP = 0x60;       // 011: base + 400h is the data FIFO
inline constexpr std::uint8_t ECR_MODE_EPP = 0x80;       // 100
inline constexpr std::uint8_t ECR_MODE_RESERVED = 0xA0;  // 101
inline constexpr std::uint8_t ECR_MODE_TEST = 0xC0;      // 110: FIFO test
inline constexpr std::uint8_t ECR_MODE_CONFIG = 0xE0;    // 111: base + 400h reads as cnfgA

// Configuration register A: bits 6..4 are the implementation id (PWord width).
inline constexpr std::uint8_t CNFGA_IMPID_MASK = 0x70;
inline constexpr int CNFGA_IMPID_SHIFT = 4;
inline constexpr std::uint8_t CNFGA_IMPID_16BIT = 0;
inline constexpr std::uint8_t CNFGA_IMPID_8BIT = 1;
inline constexpr std::uint8_t CNFGA_IMPID_32BIT = 2;

// Whole values written to the extended control register. No value enables
// DMA, and service interrupts stay disabled: all waiting is done by polling.
inline constexpr std::uint8_t kEcrStandardReset = ECR_MODE_STANDARD | ECR_SERVICEINTR;                    // 04h
inline constexpr std::uint8_t kEcrStandardFlush = ECR_MODE_STANDARD | ECR_nERRINTREN | ECR_SERVICEINTR;   // 14h
inline constexpr std::uint8_t kEcrConfig = ECR_MODE_CONFIG | ECR_nERRINTREN | ECR_SERVICEINTR;            // F4h
inline constexpr std::uint8_t kEcrEcp = ECR_MODE_ECP | ECR_nERRINTREN | ECR_SERVICEINTR;                  // 74h

// Whole values written to the device control register. Strobe, auto-feed and
// the acknowledge interrupt (bits 0, 1, 4) are 0 in every value.
inline constexpr std::uint8_t kDcrRequest = 0x00;                                // forward, request line active
inline constexpr std::uint8_t kDcrRequestGood = DCR_nINIT;                       // 04h: request + good verdict
inline constexpr std::uint8_t kDcrSenderIdle = DCR_SELECTIN;                     // 08h
inline constexpr std::uint8_t kDcrReceiverIdle = DCR_DIRECTION | DCR_SELECTIN;   // 28h
// Between the transfers of a batch: the request line idle with nInit high.
// Pulsed from an idle value while a side works; held as the stop state.
inline constexpr std::uint8_t kDcrStopState = DCR_DIRECTION | DCR_SELECTIN | DCR_nINIT;  // 2Ch
// The peer's request and verdict lines as the status register shows them.
inline constexpr std::uint8_t DSR_PEER_LINES = DSR_nFAULT | DSR_PERROR;
// The peer's stop state (and its working pulses): request idle, nInit high.
inline constexpr std::uint8_t kDsrPeerStopState = DSR_PERROR;
// The peer's answer with a good verdict: request up, nInit high.
inline constexpr std::uint8_t kDsrPeerGoodAnswer = DSR_nFAULT | DSR_PERROR;

// The control register as a BIOS leaves it at power-on (nInit high, SelectIn set).
inline constexpr std::uint8_t kDcrPowerOn = 0x0C;
// The extended control register at power-on: standard mode, service
// interrupts disabled (reads 05h with the FIFO empty flag).
inline constexpr std::uint8_t kEcrPowerOn = ECR_MODE_STANDARD | ECR_SERVICEINTR;  // 04h
// Only the mode and control bits of the extended control register are stored.
inline constexpr std::uint8_t ECR_WRITABLE_MASK = 0xFC;

// Fixed answers of the simulated port (sim/): a read of an empty FIFO, cnfgB,
// and any address or mode with nothing behind it.
inline constexpr std::uint8_t kSimFifoEmptyRead = 0xFF;
inline constexpr std::uint8_t kSimCnfgB = 0x00;
inline constexpr std::uint8_t kSimNothing = 0xFF;

}  // namespace morvane::reg
