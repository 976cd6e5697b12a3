#include "batch/plan.h"

#include <algorithm>

namespace morvane::batch {

std::uint64_t PartCount(std::uint64_t size, std::uint32_t partSize) {
  if (size == 0) return 1;
  return (size + partSize - 1) / partSize;
}

std::vector<Transfer> PlanRound(const Manifest& manifest, const std::vector<std::uint32_t>& round) {
  std::vector<Transfer> plan;
  Transfer bundle;
  auto close = [&] {
    if (!bundle.pieces.empty()) plan.push_back(std::move(bundle));
    bundle = Transfer{};
  };
  for (const std::uint32_t index : round) {
    const std::uint64_t size = manifest.entries[index].size;
    if (size < manifest.bundleSize) {
      if (!bundle.pieces.empty() && (bundle.bytes + size > manifest.bundleSize || bundle.pieces.size() == kBundleFiles))
        close();
      bundle.pieces.push_back(Piece{index, 0, size, true});
      bundle.bytes += size;
      continue;
    }
    close();
    const std::uint64_t parts = PartCount(size, manifest.partSize);
    for (std::uint64_t p = 0; p < parts; ++p) {
      const std::uint64_t offset = p * manifest.partSize;
      const std::uint64_t length = std::min<std::uint64_t>(manifest.partSize, size - offset);
      plan.push_back(Transfer{{Piece{index, offset, length, p + 1 == parts}}, length});
    }
  }
  close();
  return plan;
}

}  // namespace morvane::batch
