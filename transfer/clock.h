// The clock of the transfer rates: monotonic, in whole milliseconds, so that
// a change of the wall clock during a transfer cannot bend a rate.
#pragma once

namespace morvane {

// Milliseconds since an arbitrary fixed point; never goes backwards.
long long MonotonicMilliseconds();

}  // namespace morvane
