/*
 * Works out which user or group this process's cables belong to, and judges from a stat result
 * whether a file fits that owner. CableOwnerFromEnvironment yields the CableOwner that the other
 * functions go by: a name tag and permission bits are derived from it, SetOwnerAndMode applies it
 * to an open file, and the two Problem functions compare a file with it. These return a phrase
 * without a subject, such as "has mode 0644, not 0600", or nullopt when nothing is amiss. Nothing
 * is kept between calls.
 */
#include "sim/cable_access.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sim/messages.h"
#include "text/terminal_text.h"

namespace morvane::sim {
namespace {

constexpr mode_t kUserMode = 0600;
constexpr mode_t kGroupMode = 0660;

bool MemberOf(gid_t gid) {
  // Asked on its own because POSIX lets getgroups leave the effective group out of its list.
  if (::getegid() == gid) return true;
  // A size of 0 only asks for the count. No supplementary groups and a failed call both end as
  // "not a member".
  const int n = ::getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(n));
  // On failure this is -1, so the loop does not run and the answer is no.
  const int got = ::getgroups(n, groups.data());
  for (int i = 0; i < got; ++i)
    if (groups[static_cast<std::size_t>(i)] == gid) return true;
  return false;
}

std::string Octal(mode_t mode) {
  // The mask leaves at most four octal digits, so the text always fits: 0100660 gives "0660".
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string UserName(uid_t uid) {
  std::vector<char> buffer(4096);
  struct passwd entry {};
  struct passwd* found = nullptr;
  // found->pw_name points into buffer, so the text is built before returning. A failed lookup,
  // also one for which the buffer is too small, falls back to the bare number.
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
    return EscapeForTerminal(found->pw_name) + " (uid " + std::to_string(uid) + ")";
  return "uid " + std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  std::vector<char> buffer(16384);
  struct group entry {};
  struct group* found = nullptr;
  if (::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found) == 0 && found)
    return EscapeForTerminal(found->gr_name) + " (gid " + std::to_string(gid) + ")";
  return "gid " + std::to_string(gid);
}

}  // namespace

std::optional<CableOwner> CableOwnerFromEnvironment(std::string* error) {
  CableOwner owner;
  owner.uid = ::geteuid();
  const char* name = std::getenv(kCableGroupVariable);
  if (name == nullptr || *name == '\0') return owner;
  const std::string shown = EscapeForTerminal(name);
  std::vector<char> buffer(16384);
  struct group entry {};
  struct group* found = nullptr;
  // An unknown group gives 0 with found null, a failed lookup gives an error number; both are
  // reported alike.
  const int failed = ::getgrnam_r(name, &entry, buffer.data(), buffer.size(), &found);
  if (failed != 0 || found == nullptr) {
    *error = std::string(kCableGroupVariable) + "=\"" + shown + "\": " + kNoSuchGroup;
    return std::nullopt;
  }
  if (!MemberOf(found->gr_gid)) {
    *error = std::string(kCableGroupVariable) + "=\"" + shown + "\": " + kNotAMember;
    return std::nullopt;
  }
  owner.group = true;
  owner.gid = found->gr_gid;
  owner.groupName = name;
  return owner;
}

std::string OwnerTag(const CableOwner& owner) {
  // The prefix keeps user 1000 ("1000") and group 1000 ("g1000") apart.
  std::string tag = owner.group ? "g" : "";
  tag += std::to_string(owner.group ? owner.gid : owner.uid);
  return tag;
}

mode_t FileModeFor(const CableOwner& owner) { return owner.group ? kGroupMode : kUserMode; }

bool SetOwnerAndMode(int fd, const CableOwner& owner) {
  // The group first: a change of group may clear mode bits.
  if (owner.group && ::fchown(fd, static_cast<uid_t>(-1), owner.gid) != 0) return false;
  // Unlike the mode given to open, these bits are not cut down by the umask.
  return ::fchmod(fd, FileModeFor(owner)) == 0;
}

std::string FileKindName(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

std::string DescribeOwnerAndMode(const struct stat& st) {
  return "owner " + UserName(st.st_uid) + ", group " + GroupName(st.st_gid) + ", mode " +
         Octal(st.st_mode);
}

std::optional<std::string> CableFileProblem(const struct stat& st, const CableOwner& owner) {
  if (!S_ISREG(st.st_mode)) return "is " + FileKindName(st.st_mode) + ", not a cable";
  if (owner.group) {
    // The file's user is not compared here, as any member may have made it.
    if (st.st_gid != owner.gid)
      return "does not belong to group " + GroupName(owner.gid) + " of " + kCableGroupVariable;
  } else if (st.st_uid != owner.uid) {
    return "belongs to another user, not to " + UserName(owner.uid);
  }
  // The mask takes in the setuid, setgid and sticky bits, so a group file with mode 2660 is
  // refused.
  if ((st.st_mode & 07777) != FileModeFor(owner))
    return "has mode " + Octal(st.st_mode) + ", not " + Octal(FileModeFor(owner)) +
           (owner.group ? " (its owner and the group only)" : " (its owner only)");
  return std::nullopt;
}

std::optional<std::string> CaptureFileProblem(const struct stat& st, const CableOwner& owner) {
  if (!S_ISREG(st.st_mode)) return "is " + FileKindName(st.st_mode) + ", not a regular file";
  // This also refuses a file whose last name is already gone (0 links).
  if (st.st_nlink != 1) return "has " + std::to_string(st.st_nlink) + " names (hard links)";
  if (owner.group) {
    // Only the nine permission bits count here, so 2660 passes, unlike in CableFileProblem. For a
    // user's cable the mode is not looked at.
    if (st.st_gid != owner.gid || (st.st_mode & 0777) != kGroupMode)
      return "is not a file of group " + GroupName(owner.gid) + " with mode 0660";
  } else if (st.st_uid != owner.uid) {
    return "belongs to another user, not to " + UserName(owner.uid);
  }
  return std::nullopt;
}

}  // namespace morvane::sim
