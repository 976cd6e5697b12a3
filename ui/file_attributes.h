// The attribute word of a file, and the probe that tells whether a file can
// be opened for reading. No window here.
//
// The word keeps the bits of the classic attribute word; on Linux they are
// mapped from what the file system keeps:
//   read-only (01h): this user may not write the file, or its mode grants
//                    write permission to nobody (so it shows also for root);
//   hidden    (02h): the final component of the name begins with ".";
//   system    (04h): neither a regular file nor a directory (a device, a
//                    FIFO, a socket);
//   directory (10h): a directory;
//   archive   (20h): a regular file.
// Symbolic links are followed; a dangling link fails the query.
#pragma once

#include <cstdint>
#include <string>

namespace morvane {

inline constexpr std::int32_t kAttrReadOnly = 0x01;
inline constexpr std::int32_t kAttrHidden = 0x02;
inline constexpr std::int32_t kAttrSystem = 0x04;
inline constexpr std::int32_t kAttrDirectory = 0x10;
inline constexpr std::int32_t kAttrArchive = 0x20;
// The word of a failed query (also for an empty name): every bit set.
inline constexpr std::int32_t kAttrQueryFailed = -1;

// The attribute word of `path`, a name resolved against the current
// directory when it has no directory part; kAttrQueryFailed when it fails.
std::int32_t QueryFileAttributes(const std::string& path);

// Opens `path` for reading and closes it again at once; nothing is read.
// Never blocks (a FIFO with no writer opens at once). False for an empty
// name, a failed open, and a directory, which cannot be read as a file;
// then with why in *reason (when given): the system's text of the failure,
// or what the name names.
bool CanOpenForReading(const std::string& path, std::string* reason = nullptr);

}  // namespace morvane
