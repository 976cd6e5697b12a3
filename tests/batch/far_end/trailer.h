// The trailer that ends every data transfer of a batch: one status byte for
// each piece the transfer carries, in order, then the SHA-256 of every byte
// of the transfer before it (the pieces and the status bytes).
#pragma once

#include <cstdint>
#include <string>

namespace farend {

inline constexpr std::size_t kDigestBytes = 32;

enum Status : std::uint8_t {
  kAsListed = 0,       // for a file sent from its part: the part is the file's beginning
  kChanged = 1,        // size, time or inode differ before and after the read
  kMayNotRead = 2,     // the sender may not read it
  kGone = 3,           // it was gone when the sender came to read it
  kCouldNotRead = 4,   // an input/output error
  kNotBeginning = 6,   // the receiver's part is not the beginning of the sender's file
};

// What the receiver makes of a piece's status byte.
struct StatusMeaning {
  enum Fate { Good, Withdrawn, Failed, Damaged };
  Fate fate = Damaged;
  std::string reason;     // Withdrawn, Failed: the receipt's reason
  bool dropPart = false;  // the part kept so far goes (sent whole next round)
};
StatusMeaning MeaningOf(std::uint8_t status);

// The bytes a transfer of `dataBytes` bytes in `pieces` pieces takes.
inline std::uint64_t TransferBytes(std::uint64_t dataBytes, std::uint64_t pieces) {
  return dataBytes + pieces + kDigestBytes;
}

}  // namespace farend
