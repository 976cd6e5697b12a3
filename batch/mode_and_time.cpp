/*
 * Applies mode and modification time through the open descriptor, so no path is looked up again.
 */
#include "batch/mode_and_time.h"

#include <sys/stat.h>

#include <cerrno>

namespace morvane::batch {

bool GiveModeAndTime(int fd, const Entry& entry) {
  const timespec times[2] = {{0, UTIME_OMIT},
                             {static_cast<time_t>(entry.mtimeSeconds), static_cast<long>(entry.mtimeNanoseconds)}};
  int error = ::fchmod(fd, static_cast<mode_t>(entry.mode)) == 0 ? 0 : errno;
  if (::futimens(fd, times) != 0 && error == 0) error = errno;
  // Also sets errno to 0 when both calls succeed.
  errno = error;
  return error == 0;
}

}  // namespace morvane::batch
