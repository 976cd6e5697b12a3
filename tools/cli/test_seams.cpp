/*
 * Reads batch settings from two environment variables, falling back to the default when a value is
 * absent or malformed.
 */
#include "test_seams.h"

#include <cstdlib>

#include "batch/documents.h"

namespace morvane::cli {

std::uint32_t BatchPartSize() {
  const char* asked = std::getenv("MORVANE_TEST_PART_SIZE");
  if (!asked) return batch::kPartSize;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(asked, &end, 10);
  // Text without digits or with trailing characters is refused; strtoull turns "-1" into its
  // largest value, which fails the upper bound.
  if (end == asked || *end != '\0' || value < 1 || value > batch::kPartSize) return batch::kPartSize;
  return static_cast<std::uint32_t>(value);
}

std::string BatchId() {
  const char* asked = std::getenv("MORVANE_TEST_BATCH_ID");
  if (!asked) return {};
  const std::string id = asked;
  if (id.size() != 32 || id.find_first_not_of("0123456789abcdef") != std::string::npos) return {};
  return id;
}

}  // namespace morvane::cli
