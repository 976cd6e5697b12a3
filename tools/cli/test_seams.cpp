#include "test_seams.h"

#include <cstdlib>

#include <algorithm>

#include "batch/documents.h"
#include "port/state.h"

namespace morvane::cli {

std::uint32_t BatchPartSize() {
  const char* asked = std::getenv("MORVANE_TEST_PART_SIZE");
  if (!asked) return batch::kPartSize;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(asked, &end, 10);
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

void TakeTestWaitLimits() {
  const char* asked = std::getenv("MORVANE_TEST_WAIT_READS");
  if (!asked) return;
  char* end = nullptr;
  const unsigned long long poll = std::strtoull(asked, &end, 10);
  if (end == asked || *end != ',') return;
  const char* second = end + 1;
  const unsigned long long phase = std::strtoull(second, &end, 10);
  if (end == second || *end != '\0' || poll == 0 || phase == 0) return;
  Limits.poll = static_cast<std::uint32_t>(std::min<unsigned long long>(poll, Limits.poll));
  Limits.phase = static_cast<std::uint32_t>(std::min<unsigned long long>(phase, Limits.phase));
}

}  // namespace morvane::cli
