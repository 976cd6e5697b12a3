// Every text the simulated port, its control API and the cable tool say.
#pragma once

namespace morvane::sim {

// Standard error of a program using the simulated port (printf formats;
// the first argument is the program's name, ProgramName()).
inline constexpr const char* kCaptureRefused =
    "%s: simulated cable: the capture file %s %s; capture stays off\n";
inline constexpr const char* kCaptureWriteFailed =
    "%s: simulated cable: cannot write the capture file: %s\n";
inline constexpr const char* kBackendCableFailed =
    "%s: simulated port %Xh: %s; the port reads FFh\n";
inline constexpr const char* kBackendNoFreeEnd =
    "%s: simulated port %Xh: both ends of its cable (namespace %s) are taken: %s; the "
    "port reads FFh\n";
inline constexpr const char* kBackendBadNamespace =
    "%s: simulated ports: %s=\"%s\" cannot be used (%s); every port reads FFh\n";
inline constexpr const char* kBackendTookEnd =
    "%s: simulated port %Xh: end %c of the cable in namespace %s\n";

// Why no end of a cable was taken although neither was held.
inline constexpr const char* kNameKeptChanging =
    "no end taken: the cable's name was removed and made anew each time an end was taken, "
    "by another program";
inline constexpr const char* kNameChangedThen =
    "no end taken: the cable's name was removed while an end was taken, and the cable it names now "
    "cannot be had: ";

// Reasons returned by the control API (one line each, no newline).
inline constexpr const char* kBadNamespace =
    "a cable namespace is 1 to 64 letters, digits, '-', '_' or '.'";
inline constexpr const char* kBadBase = "a port base is 1h to FFF8h (278h, 378h, 3BCh, D010h, ...)";
inline constexpr const char* kBadPwordBits = "a FIFO width is 8, 16 or 32 bits";
inline constexpr const char* kBadRate = "a corruption rate lies between 0 and 1";
inline constexpr const char* kTooManyOffsets = "at most 64 corruption offsets";
inline constexpr const char* kPathTooLong = "a capture path has at most 255 bytes";
inline constexpr const char* kPathWithNul = "a capture path holds no NUL byte";
inline constexpr const char* kBadAccessCost = "an access cost is at most 1000000000 ns";
inline constexpr const char* kBadCount = "a count of bytes is at most 4611686018427387904 (2^62)";
inline constexpr const char* kCableExists = "the cable exists already";
inline constexpr const char* kNoSuchCable = "there is no such cable";
inline constexpr const char* kNoSuchGroup = "there is no such group";
inline constexpr const char* kNotAMember = "you are not a member of that group";

// A cable file refused: "the shared file PATH (owner ..., mode ...) REASON;
// it is left as it is: remove it with: morvane-cable remove ...".
inline constexpr const char* kRefusedFile = "the shared file ";
inline constexpr const char* kLeftAlone = "; it is left as it is: remove it with: ";
inline constexpr const char* kRemoveAsOwner = " (as the file's owner or root)";
// Completes "cannot remove PATH" when PATH is a directory with entries.
inline constexpr const char* kDirectoryNotEmpty =
    ": it is a directory with entries in it, not a cable; look inside, then remove it with: rm -r ";
// Reasons completing "the shared file PATH (...) ".
inline constexpr const char* kNotACable = "is not a cable (it has no MRVCABLE mark)";
inline constexpr const char* kOtherLayout = "is not a cable of this layout version";
inline constexpr const char* kOtherBase = "is the cable of another port base: ";
inline constexpr const char* kWrongSize = "has the wrong size for a cable";
inline constexpr const char* kHalfMade =
    "was left half-made by a creator that is gone (it never became ready)";
inline constexpr const char* kBeingMade =
    "is still being made by another process, which holds its making lock";
inline constexpr const char* kOutOfRange = "holds an out-of-range ";
inline constexpr const char* kCannotOpen = "cannot be opened: ";
inline constexpr const char* kCannotUse = "cannot be used: ";
// Holders of an end, as "end A is held by process 123".
inline constexpr const char* kEndHeldBy = " is held by process ";
inline constexpr const char* kEndHeldByUnknown =
    " is held by a process that does not say which (its lock is held, its process id unknown)";

}  // namespace morvane::sim
