/*
 * Reads the steady clock and cuts its time to whole milliseconds.
 */
#include "clock.h"

#include <chrono>

namespace morvane {

long long MonotonicMilliseconds() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace morvane
