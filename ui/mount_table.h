// The drives of the file browser: which of the mounted file systems a
// person would pick, read from the kernel's mount table. Free of Qt, so that
// tests can feed it any table.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace morvane {

// One line of /proc/self/mountinfo, its paths unescaped.
struct MountEntry {
  std::string root;        // the directory of the file system mounted here ("/" unless a part is bound)
  std::string mountPoint;  // where it is mounted
  std::string fsType;      // "ext4", "nfs4", "fuse.sshfs", ...
  std::string source;      // "/dev/sda1", "server:/export", ...
};

// The lines of a mountinfo text that parse, in order; a line with too few
// fields, no separator, a broken escape, a NUL or a relative path is left out.
std::vector<MountEntry> ParseMountInfo(std::string_view text);

struct DriveContext {
  std::string home;              // the user's home directory
  std::string currentDirectory;  // the directory the browser shows
  // True when the user may list and enter `path`, a directory.
  std::function<bool(const std::string& path)> canEnter;
};

// The roots to offer, sorted and each once: "/", the user's home, device
// file systems, network shares and /tmp when it is a tmpfs, each only when
// the user can enter it; never the kernel's pseudo file systems, other
// tmpfs, overlays, snaps or parts of a file system bound elsewhere. The
// file system of the current directory is always offered.
std::vector<std::string> PickDrives(const std::vector<MountEntry>& mounts,
                                    const DriveContext& context);

// The text of /proc/self/mountinfo (at most 16 MiB); empty when it cannot
// be read.
std::string ReadMountInfo();

}  // namespace morvane
