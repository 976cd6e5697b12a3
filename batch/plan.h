// How a round's files are cut into transfers, and what each transfer's
// trailer is: the same on both sides, from the manifest and the documents
// alone.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "batch/documents.h"

namespace morvane::batch {

// A file of the round, and the first byte of it to send (the part the
// receiver holds; 0 for the whole file), with the SHA-256 of that part as
// the receiver said it.
struct RoundFile {
  std::uint32_t index = 0;
  std::uint64_t from = 0;
};
// The entries of a round's files, in the round's order.
std::vector<std::uint32_t> Indices(const std::vector<RoundFile>& round);

// One transfer of a round: consecutive pieces of the round's files, in
// order (several whole small files, or one part of a larger one), then the
// trailer: a status byte for each piece and the SHA-256 of all before it.
struct Piece {
  std::uint32_t index = 0;   // of the entry
  std::uint64_t offset = 0;  // of the piece in the file
  std::uint64_t length = 0;
  bool last = true;          // the file's last piece
};
struct Transfer {
  std::vector<Piece> pieces;
  std::uint64_t bytes = 0;   // the pieces' lengths
  bool bundle = false;       // whole small files, held in memory on arrival
  // The transfer's size: the pieces, their status bytes and the digest.
  std::uint64_t Size() const { return bytes + pieces.size() + kTrailerDigestBytes; }
  // The files whose last piece it carries.
  std::uint64_t FilesEnded() const;
  static constexpr std::uint64_t kTrailerDigestBytes = 32;
};

// The bundle size of round `number` (from 1): the manifest's in the first
// round, halved in each round after it, so that files a noisy cable keeps
// damaging in a bundle soon go alone, and each alone keeps what came.
std::uint32_t RoundBundleSize(const Manifest& manifest, int number);

// The transfers that carry round `number`, in order: a file smaller than
// the round's bundle size, of which the receiver holds no part, joins the
// transfer of the files before it while their sum stays within the bundle
// size; any other file goes alone from its `from`, in parts of partSize
// bytes (one empty part when nothing is left).
std::vector<Transfer> PlanRound(const Manifest& manifest, const std::vector<RoundFile>& round, int number);

// The status byte of a piece in a trailer.
enum class PieceStatus : std::uint8_t {
  Sent = 0,            // as listed (and the receiver's part is the file's beginning)
  Changed = 1,         // changed while it was read: withdrawn
  MayNotRead = 2,      // the sender may not read it: failed
  Gone = 3,            // gone when the sender came to read it: withdrawn
  CouldNotRead = 4,    // an input/output error: failed
  PartDiffers = 6,     // the receiver's part is not the file's beginning: sent whole next round
};
// A status byte as it came: known, or nullopt for any other value.
std::optional<PieceStatus> StatusOf(std::uint8_t byte);

}  // namespace morvane::batch
