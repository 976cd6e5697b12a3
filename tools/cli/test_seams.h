// What only the test suite sets, through the environment: each can only
// make a bound of the program smaller, never lift one.
#pragma once

#include <cstdint>
#include <string>

namespace morvane::cli {

// The part size a batch's sender uses: batch::kPartSize, or a smaller one
// that MORVANE_TEST_PART_SIZE asks for (so that a file in several parts
// stays quick to move in a test).
std::uint32_t BatchPartSize();

// The batch id the sender uses in place of a random one, when
// MORVANE_TEST_BATCH_ID gives 32 lower-case hexadecimal digits (so that a
// test's documents are the same bytes run after run); empty otherwise.
std::string BatchId();

}  // namespace morvane::cli
