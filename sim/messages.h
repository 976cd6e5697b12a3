// Every text the simulated port, its control API and the cable tool say.
#pragma once

namespace morvane::sim {

// Standard error of a program using the simulated port (printf formats).
inline constexpr const char* kCaptureOpenFailed =
    "morvane: simulated cable: cannot open the capture file %s: %s\n";
inline constexpr const char* kCaptureWriteFailed =
    "morvane: simulated cable: cannot write the capture file: %s\n";
inline constexpr const char* kBackendCableFailed =
    "morvane: simulated port %Xh: %s; the port reads FFh\n";
inline constexpr const char* kBackendNoFreeEnd =
    "morvane: simulated port %Xh: both ends of its cable (namespace %s) are taken; the port "
    "reads FFh\n";
inline constexpr const char* kBackendBadNamespace =
    "morvane: simulated ports: %s=\"%s\" cannot be used (%s); every port reads FFh\n";
inline constexpr const char* kBackendTookEnd =
    "morvane: simulated port %Xh: end %c of the cable in namespace %s\n";

// Reasons returned by the control API (one line each, no newline).
inline constexpr const char* kBadNamespace =
    "a cable namespace is 1 to 64 letters, digits, '-', '_' or '.'";
inline constexpr const char* kBadBase = "a port base is 1h to FFF8h (278h, 378h, 3BCh, D010h, ...)";
inline constexpr const char* kBadPwordBits = "a FIFO width is 8, 16 or 32 bits";
inline constexpr const char* kBadRate = "a corruption rate lies between 0 and 1";
inline constexpr const char* kTooManyOffsets = "at most 64 corruption offsets";
inline constexpr const char* kPathTooLong = "a capture path has at most 255 bytes";
inline constexpr const char* kCableExists = "the cable exists already";
inline constexpr const char* kNoSuchCable = "there is no such cable";
inline constexpr const char* kWrongLayout =
    "the shared file is not a cable of this layout version (morvane-cable remove clears it)";
inline constexpr const char* kHalfMade =
    "the shared file was left half-made by a creator that died (morvane-cable remove clears it)";

}  // namespace morvane::sim
