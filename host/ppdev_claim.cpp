#include "host/ppdev_claim.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/major.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "host/privilege.h"
#include "host/small_file.h"

namespace morvane {
namespace {

PortSelection Refused(PortRefusal refusal, std::string reason) {
  return PortSelection{refusal, std::move(reason)};
}

// The group that may open the device ("lp" on Debian), from the node itself.
std::string GroupOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  group g {};
  group* found = nullptr;
  std::vector<char> buffer(4096);
  if (::getgrgid_r(st.st_gid, &g, buffer.data(), buffer.size(), &found) != 0 || !found) return {};
  return found->gr_name;
}

// The clients that the kernel's parallel-port driver has registered on
// parportN, by name ("lp"): the directories beside "active" under
// /proc/sys/dev/parport/parportN/devices. Names that are not plain words are
// left out, and at most a few are read.
std::vector<std::string> ClientsOf(const std::string& root, const std::string& name) {
  constexpr std::size_t kMostNames = 16, kLongestName = 32;
  std::vector<std::string> clients;
  for (const std::string& client :
       ReadDirectoryNames(root + "/proc/sys/dev/parport/" + name + "/devices", kMostNames)) {
    if (client == "active" || client.size() > kLongestName) continue;
    bool plain = true;
    for (const char c : client)
      plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        c == '_' || c == '-' || c == '.');
    if (plain) clients.push_back(client);
  }
  return clients;
}

class PpdevClaimer final : public DeviceClaimer {
 public:
  explicit PpdevClaimer(std::string root) : root_(std::move(root)) {}
  ~PpdevClaimer() override { Release(); }

  PortSelection Claim(int number) override {
    Release();
    const std::string name = "parport" + std::to_string(number);
    const std::string path = root_ + "/dev/" + name;
    // Never a link, never waiting on whatever stands at the path.
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) {
      const int e = errno;
      if (e == ENOENT)
        return Refused(PortRefusal::NoDeviceNode,
                       "/dev/" + name + " is missing (the ppdev module is not loaded: modprobe ppdev)");
      if (e == EACCES || e == EPERM) {
        const std::string group = GroupOf(path);
        return Refused(PortRefusal::DeviceDenied,
                       "/dev/" + name + " cannot be opened (" + ErrnoName(e) + "): this user is not in " +
                           (group.empty() ? "its group" : "the group " + group));
      }
      if (e == ENXIO || e == ENODEV)
        return Refused(PortRefusal::DeviceFailed, "no port behind /dev/" + name + " (" + ErrnoName(e) + ")");
      return Refused(PortRefusal::DeviceFailed, "/dev/" + name + " cannot be opened (" + ErrnoName(e) + ")");
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISCHR(st.st_mode) || ::major(st.st_rdev) != PP_MAJOR ||
        ::minor(st.st_rdev) != static_cast<unsigned>(number)) {
      ::close(fd);
      return Refused(PortRefusal::DeviceFailed, "/dev/" + name + " is not the ppdev device of " + name);
    }
    // Another client of the driver (lp) keeps the exclusive registration from
    // being granted: it is named, and the kernel is not asked in vain.
    if (const std::vector<std::string> clients = ClientsOf(root_, name); !clients.empty()) {
      ::close(fd);
      std::string names;
      for (const std::string& c : clients) names += (names.empty() ? "" : ", ") + c;
      return Refused(PortRefusal::DeviceInUse, name + " is in use by " + names +
                                                   " (a client of the kernel's parallel-port driver)");
    }
    // Registered for this program alone, then claimed. With the exclusive
    // registration granted no other client exists, so the claim cannot wait.
    if (::ioctl(fd, PPEXCL) != 0 || ::ioctl(fd, PPCLAIM) != 0) {
      const int e = errno;
      ::close(fd);
      if (e == ENXIO || e == EBUSY)
        return Refused(PortRefusal::DeviceInUse,
                       name + " is in use by another program or driver (such as lp or a printer "
                              "daemon) (" + ErrnoName(e) + ")");
      return Refused(PortRefusal::DeviceFailed, name + " cannot be claimed (" + ErrnoName(e) + ")");
    }
    fd_ = fd;
    held_ = number;
    return {};
  }

  void Release() override {
    if (fd_ < 0) return;
    ::ioctl(fd_, PPRELEASE);
    ::close(fd_);
    fd_ = -1;
    held_ = -1;
  }

  int Held() const override { return held_; }

 private:
  std::string root_;
  int fd_ = -1;
  int held_ = -1;
};

}  // namespace

std::unique_ptr<DeviceClaimer> MakePpdevClaimer(std::string root) {
  return std::make_unique<PpdevClaimer>(std::move(root));
}

}  // namespace morvane
