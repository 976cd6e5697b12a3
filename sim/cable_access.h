// Who may open a cable, and the checks a file must pass before a process of
// this program uses it as a cable or as a capture file. A cable belongs to
// one user (the effective user: only that user's processes can open it) or,
// when MORVANE_CABLE_GROUP names a group, to the members of that group. Each
// check is made on the open descriptor (fstat), never on the name.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <optional>
#include <string>

namespace morvane::sim {

// Environment variable naming the group whose members share their cables.
inline constexpr const char* kCableGroupVariable = "MORVANE_CABLE_GROUP";
// Where the system keeps its POSIX shared-memory objects as files.
inline constexpr const char* kSharedMemoryDirectory = "/dev/shm";

struct CableOwner {
  bool group = false;      // shared by the members of a group
  uid_t uid = 0;           // the effective user (always set)
  gid_t gid = 0;           // the group (group cables only)
  std::string groupName;   // as given in MORVANE_CABLE_GROUP
};

// The owner of this process's cables: the effective user, or the group of
// MORVANE_CABLE_GROUP when it is set (the user must be a member). nullopt
// with a reason when the group cannot be used.
std::optional<CableOwner> CableOwnerFromEnvironment(std::string* error);

// The part of a cable's name that says whose it is: "1000" for user 1000,
// "g1001" for group 1001.
std::string OwnerTag(const CableOwner& owner);

// Permission bits of the files made for an owner: 0600 for a user, 0660 for
// a group.
mode_t FileModeFor(const CableOwner& owner);

// Gives a freshly made file (its descriptor) the owner's group and mode;
// false with errno set when it cannot.
bool SetOwnerAndMode(int fd, const CableOwner& owner);

// Why a file (as fstat or lstat describes it) cannot be a cable of `owner`:
// not a regular file; owned by another user (group cables: not of the
// group); any other permission bits than FileModeFor(owner). nullopt when it
// can.
std::optional<std::string> CableFileProblem(const struct stat& st, const CableOwner& owner);

// Why a file cannot take the capture of `owner`'s cable: not a regular
// file, more than one name, and for a user's cable owned by another user;
// for a group cable not of that group with mode 0660. nullopt when it can.
std::optional<std::string> CaptureFileProblem(const struct stat& st, const CableOwner& owner);

// "owner nobody (uid 65534), group nogroup (gid 65534), mode 0666"
std::string DescribeOwnerAndMode(const struct stat& st);
// "a regular file", "a directory", "a symbolic link", "a FIFO", ...
std::string FileKindName(mode_t mode);

}  // namespace morvane::sim
