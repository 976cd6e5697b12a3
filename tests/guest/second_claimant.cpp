// Another client of the kernel's parallel-port driver, for the guest test:
// opens /dev/parportN and asks for the port as any ppdev program would, a
// plain claim (PPCLAIM) with no exclusive registration, and says what came
// of it within a bound.
//   usage: guest-second-claimant /dev/parportN SECONDS
// Exit status: 0 claimed (and given back at once), 1 refused, 3 still
// waiting when the bound ran out (the port is claimed by another client and
// this one would have its turn after it), 2 the device could not be opened
// or a usage error.
#include <fcntl.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char* ErrnoName(int e) {
  switch (e) {
    case ENXIO: return "ENXIO";
    case EBUSY: return "EBUSY";
    case EINVAL: return "EINVAL";
    case EACCES: return "EACCES";
    case ENOENT: return "ENOENT";
    case ENODEV: return "ENODEV";
    default: return "an error";
  }
}

void Alarm(int) {}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc == 3 ? std::atoi(argv[2]) : 0;
  if (seconds <= 0 || seconds > 600) {
    std::fprintf(stderr, "usage: guest-second-claimant /dev/parportN SECONDS (1 to 600)\n");
    return 2;
  }
  const char* device = argv[1];
  const int fd = ::open(device, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    const int e = errno;
    std::printf("second claimant: %s cannot be opened: %s (%s)\n", device, ErrnoName(e), std::strerror(e));
    return 2;
  }
  // The claim waits while another client holds the port; the alarm, caught
  // without restarting the call, ends that wait.
  struct sigaction action {};
  action.sa_handler = Alarm;
  ::sigemptyset(&action.sa_mask);
  ::sigaction(SIGALRM, &action, nullptr);
  ::alarm(static_cast<unsigned>(seconds));
  const int claimed = ::ioctl(fd, PPCLAIM);
  const int e = errno;
  ::alarm(0);
  if (claimed == 0) {
    ::ioctl(fd, PPRELEASE);
    ::close(fd);
    std::printf("second claimant: %s claimed\n", device);
    return 0;
  }
  ::close(fd);
  if (e == EINTR) {
    std::printf("second claimant: %s still waiting for its claim after %d s\n", device, seconds);
    return 3;
  }
  std::printf("second claimant: the claim of %s is refused: %s (%s)\n", device, ErrnoName(e), std::strerror(e));
  return 1;
}
