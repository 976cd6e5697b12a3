// The file services of the two operations, each failure with its reason.
// The file to send is opened so that a FIFO or a device can never block the
// program, nor become its controlling terminal. The received file has its
// own class (receiving_file.h).
#pragma once

#include <cstdint>
#include <string>

namespace morvane {

// A path the user named (a command line's operand, the file-name box),
// opened for reading as the user named it: a symbolic link there is
// followed, and what it leads to goes under the link's own name. (Inside a
// folder that goes whole, links are never followed: its listing opens every
// entry with O_NOFOLLOW.) Opened so that a FIFO or a device never blocks
// nor becomes the controlling terminal (O_RDONLY | O_NONBLOCK | O_NOCTTY |
// O_CLOEXEC, and `extraFlags`). Returns the descriptor, or -1 with errno's
// text in *reason (when given); check what it is on the descriptor.
int OpenOperand(const std::string& path, std::string* reason, int extraFlags = 0);

enum class SendableSize { Ok, NotRegular, TooLarge, Unknown };
// The size of an open file to send: Ok and *size for a regular file of less
// than 2 GiB; NotRegular for anything else (its size is not known); TooLarge
// for 2 GiB or more (it does not fit the header); Unknown with *reason when
// the query failed.
SendableSize SizeForSending(int fd, std::int32_t* size, std::string* reason);

// Reads until `want` bytes have come, the file ends or a read fails.
// *got is the number delivered; false with *reason unless all came.
bool ReadFully(int fd, std::uint8_t* buffer, std::int32_t want, std::int32_t* got,
               std::string* reason);

// Writes all `count` bytes; false with the reason when the file system
// refuses or takes only part of them.
bool WriteFully(int fd, const std::uint8_t* data, std::int32_t count, std::string* reason);

// Closes *fd (if open) and sets it to -1; false with the reason when the
// close reported an error (for a written file: data may be lost).
bool CloseFile(int* fd, std::string* reason = nullptr);

// The system's words for an errno value, as every reason of this folder gives them.
std::string ErrnoText(int error);

// The process's current directory as the system names it (any bytes);
// empty when it cannot be had.
std::string CurrentDirectoryOnDisk();

}  // namespace morvane
