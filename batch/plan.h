// How a round's files are cut into transfers, the same on both sides from
// the manifest alone.
#pragma once

#include <cstdint>
#include <vector>

#include "batch/documents.h"

namespace morvane::batch {

// One transfer of a round: consecutive pieces of the round's files, in
// order (several whole small files, or one part of a larger one).
struct Piece {
  std::uint32_t index = 0;   // of the entry
  std::uint64_t offset = 0;  // of the piece in the file
  std::uint64_t length = 0;
  bool last = true;          // the file's last piece
};
struct Transfer {
  std::vector<Piece> pieces;
  std::uint64_t bytes = 0;   // the transfer's size: the pieces' lengths
};

// The transfers that carry `round` (entry indices in manifest order), the
// same on both sides: a file smaller than bundleSize joins the transfer of
// the files before it while their sum stays within bundleSize and they are
// fewer than kBundleFiles; any other file goes alone, in parts of partSize
// bytes (one empty part for 0 bytes).
std::vector<Transfer> PlanRound(const Manifest& manifest, const std::vector<std::uint32_t>& round);

// The number of parts a file of `size` bytes goes in (at least 1).
std::uint64_t PartCount(std::uint64_t size, std::uint32_t partSize);

}  // namespace morvane::batch
