// What only the test suite sets, through the environment: a bound can only
// be made smaller, never lifted, and the batch id only fixed, so that runs
// are alike.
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

// The counts of reads the single transfer's waits allow (port/state.h's
// Limits): smaller ones when MORVANE_TEST_WAIT_READS gives "POLL,PHASE",
// two counts no larger than the program's own, so that a test of a peer
// that never comes ends soon in any build.
void TakeTestWaitLimits();

}  // namespace morvane::cli
