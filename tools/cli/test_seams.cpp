#include "test_seams.h"

#include <cstdlib>

#include "batch/documents.h"

namespace morvane::cli {

std::uint32_t BatchPartSize() {
  const char* asked = std::getenv("MORVANE_TEST_PART_SIZE");
  if (!asked) return batch::kPartSize;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(asked, &end, 10);
  if (end == asked || *end != '\0' || value < 1 || value > batch::kPartSize) return batch::kPartSize;
  return static_cast<std::uint32_t>(value);
}

}  // namespace morvane::cli
