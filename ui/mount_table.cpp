#include "ui/mount_table.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "host/small_file.h"

namespace morvane {
namespace {

constexpr std::size_t kMountInfoLimit = 16u << 20;

// Undoes the kernel's escapes (\040 for a space, \011, \012, \134): three
// octal digits after a backslash. Anything else is no path the kernel wrote.
std::optional<std::string> Unescape(std::string_view field) {
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    const char c = field[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i + 3 >= field.size()) return std::nullopt;
    int value = 0;
    for (std::size_t k = 1; k <= 3; ++k) {
      const char d = field[i + k];
      if (d < '0' || d > '7') return std::nullopt;
      value = value * 8 + (d - '0');
    }
    if (value == 0 || value > 0xFF) return std::nullopt;
    out += static_cast<char>(value);
    i += 3;
  }
  return out;
}

std::vector<std::string_view> Fields(std::string_view line) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

bool IsNumber(std::string_view s) {
  return !s.empty() && s.size() <= 20 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool Contains(const std::string& directory, const std::string& root) {
  if (root == "/") return !directory.empty() && directory[0] == '/';
  return directory == root ||
         (directory.size() > root.size() && directory.compare(0, root.size(), root) == 0 &&
          directory[root.size()] == '/');
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

// Shares on other machines.
bool IsNetworkShare(const std::string& type) {
  static const std::set<std::string, std::less<>> kTypes = {
      "nfs", "nfs4", "cifs", "smb3", "smbfs", "ncpfs", "afs", "ceph", "glusterfs",
      "9p", "davfs", "fuse.sshfs", "fuse.rclone", "fuse.davfs2", "fuse.glusterfs", "fuse.s3fs"};
  return kTypes.count(type) != 0;
}

// Kinds that are never a place for a person's files, whatever backs them.
bool IsSystemKind(const std::string& type) {
  static const std::set<std::string, std::less<>> kTypes = {
      "squashfs", "overlay", "aufs", "fuse.snapfuse", "fuse.lxcfs", "fuse.portal",
      "fuse.gvfsd-fuse", "fuse.kio-fuse"};
  return kTypes.count(type) != 0;
}

bool IsWanted(const MountEntry& m) {
  if (m.fsType == "tmpfs") return m.mountPoint == "/tmp";
  if (IsSystemKind(m.fsType)) return false;
  if (StartsWith(m.mountPoint, "/snap/") || StartsWith(m.mountPoint, "/var/lib/snapd/"))
    return false;
  if (IsNetworkShare(m.fsType)) return true;
  // A disk, a partition, a stick or a disc. A part of one bound elsewhere
  // (as containers bind files and directories of their host) is no drive;
  // btrfs names its subvolumes in the same field.
  if (!StartsWith(m.source, "/dev/")) return false;
  return m.root == "/" || m.fsType == "btrfs";
}

}  // namespace

std::vector<MountEntry> ParseMountInfo(std::string_view text) {
  std::vector<MountEntry> mounts;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    // ID PARENT MAJOR:MINOR ROOT MOUNT-POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER-OPTIONS
    const std::vector<std::string_view> f = Fields(line);
    if (f.size() < 10 || !IsNumber(f[0]) || !IsNumber(f[1])) continue;
    std::size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") ++dash;
    if (dash + 2 >= f.size()) continue;
    const auto root = Unescape(f[3]);
    const auto point = Unescape(f[4]);
    const auto type = Unescape(f[dash + 1]);
    const auto source = Unescape(f[dash + 2]);
    if (!root || !point || !type || !source) continue;
    if (root->empty() || (*root)[0] != '/' || point->empty() || (*point)[0] != '/') continue;
    mounts.push_back({*root, *point, *type, *source});
  }
  return mounts;
}

std::vector<std::string> PickDrives(const std::vector<MountEntry>& mounts,
                                    const DriveContext& context) {
  // A later mount on the same place hides the earlier one.
  std::map<std::string, const MountEntry*> top;
  for (const MountEntry& m : mounts) top[m.mountPoint] = &m;

  std::set<std::string> drives = {"/"};
  const auto enterable = [&](const std::string& path) {
    return !context.canEnter || context.canEnter(path);
  };
  if (!context.home.empty() && context.home[0] == '/' && enterable(context.home))
    drives.insert(context.home);
  for (const auto& [point, m] : top)
    if (IsWanted(*m) && enterable(point)) drives.insert(point);

  // The file system the current directory lies in, whatever it is.
  std::string here = "/";
  for (const auto& [point, m] : top)
    if (Contains(context.currentDirectory, point) && point.size() > here.size()) here = point;
  drives.insert(here);
  return {drives.begin(), drives.end()};
}

std::string ReadMountInfo() {
  const auto text = ReadSmallFile("/proc/self/mountinfo", kMountInfoLimit + 1);
  // No table is this large: take none rather than half of one.
  return text && text->size() <= kMountInfoLimit ? *text : std::string();
}

}  // namespace morvane
