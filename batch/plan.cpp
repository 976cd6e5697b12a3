/*
 * Cuts a round's files into transfers by arithmetic on the manifest, the round's list and its
 * number, with no other input. PlanRound walks the list once, gathering small files in an open
 * bundle and closing it before any file that goes alone, so the pieces keep the round's order.
 */
#include "batch/plan.h"

#include <algorithm>

namespace morvane::batch {

std::vector<std::uint32_t> Indices(const std::vector<RoundFile>& round) {
  std::vector<std::uint32_t> indices;
  indices.reserve(round.size());
  for (const RoundFile& f : round) indices.push_back(f.index);
  return indices;
}

std::uint64_t Transfer::FilesEnded() const {
  std::uint64_t n = 0;
  for (const Piece& p : pieces) n += p.last ? 1 : 0;
  return n;
}

std::uint32_t RoundBundleSize(const Manifest& manifest, int number) {
  // Shifting a 32-bit value by 32 or more is undefined, so from round 33 the size is 0 and no file
  // is small enough to be bundled.
  return number - 1 >= 32 ? 0 : manifest.bundleSize >> (number - 1);
}

std::vector<Transfer> PlanRound(const Manifest& manifest, const std::vector<RoundFile>& round, int number) {
  const std::uint32_t bundleSize = RoundBundleSize(manifest, number);
  std::vector<Transfer> plan;
  Transfer bundle;
  bundle.bundle = true;
  auto close = [&] {
    if (!bundle.pieces.empty()) plan.push_back(std::move(bundle));
    bundle = Transfer{};
    bundle.bundle = true;
  };
  for (const RoundFile& file : round) {
    const std::uint64_t size = manifest.entries[file.index].size;
    if (size < bundleSize && file.from == 0) {
      // With a bundle size of 100, files of 60, 30 and 20 bytes give bundles of 90 and 20; a sum
      // of exactly 100 still fits.
      if (!bundle.pieces.empty() && bundle.bytes + size > bundleSize) close();
      bundle.pieces.push_back(Piece{file.index, 0, size, true});
      bundle.bytes += size;
      continue;
    }
    close();
    const std::uint64_t from = std::min(file.from, size);
    const std::uint64_t rest = size - from;
    // Rounds up: 210 bytes left in parts of 100 make 3, the last of 10 bytes. partSize must not be
    // 0.
    const std::uint64_t parts = rest == 0 ? 1 : (rest + manifest.partSize - 1) / manifest.partSize;
    for (std::uint64_t p = 0; p < parts; ++p) {
      const std::uint64_t offset = from + p * manifest.partSize;
      const std::uint64_t length = std::min<std::uint64_t>(manifest.partSize, size - offset);
      plan.push_back(Transfer{{Piece{file.index, offset, length, p + 1 == parts}}, length, false});
    }
  }
  close();
  return plan;
}

// The value 5 has no status, so the byte cannot simply be cast.
std::optional<PieceStatus> StatusOf(std::uint8_t byte) {
  switch (byte) {
    case 0: return PieceStatus::Sent;
    case 1: return PieceStatus::Changed;
    case 2: return PieceStatus::MayNotRead;
    case 3: return PieceStatus::Gone;
    case 4: return PieceStatus::CouldNotRead;
    case 6: return PieceStatus::PartDiffers;
    default: return std::nullopt;
  }
}

}  // namespace morvane::batch
