// Every status text of the send and the receive operation, and the fixed
// figure texts they show. The two operations word their time-outs and their
// checksum errors differently; each has its own set. The texts of a refusal
// (a name, a size or a file that cannot take part in a transfer) are built
// by the functions at the end, so they name what was refused and why.
#pragma once

#include <string>
#include <string_view>

namespace morvane::msg {

// Both operations.
inline constexpr std::string_view NoValidPort = "No valid port selected!";
inline constexpr std::string_view BlockSizeText = "64512";  // shown as "Size of block:"

// Send operation.
inline constexpr std::string_view NoValidFile = "No valid file selected!";
inline constexpr std::string_view FileNotFound = "File not found!";
inline constexpr std::string_view SendTimeout01 = "01 ECP timeout, data transfer is aborted";
inline constexpr std::string_view SendTimeout02 = "02 ECP timeout, data transfer is aborted";
inline constexpr std::string_view SendTimeout03 = "03 ECP timeout, data transfer aborted";
inline constexpr std::string_view SendTimeout04 = "04 ECP timeout, data transfer is aborted";
inline constexpr std::string_view SendChecksumError = "Checksum error on block";  // number follows directly
inline constexpr std::string_view DataTransmitted = "Data transmitted";

// Receive operation.
inline constexpr std::string_view ReceiveTimeout01 = "01 ECP timeout, data transfer aborted";
inline constexpr std::string_view ReceiveTimeout02 = "02 ECP timeout, data transfer aborted";
inline constexpr std::string_view ReceiveTimeout03 = "03 ECP timeout, data transfer aborted";
inline constexpr std::string_view ReceiveTimeout04 = "04 ECP timeout, data transfer aborted";
inline constexpr std::string_view ReceiveChecksumError = "Checksum error on block ";  // number follows
inline constexpr std::string_view DataReceived = "Data received";

// Said when the user stopped an operation (a signal, the window closed).
inline constexpr std::string_view Interrupted = "interrupted";

// Refusals of the send operation, all before the first handshake (except
// the read failure, which ends a transfer under way). `name` is UTF-8.
std::string NameNotRepresentable(std::string_view name);
// Why a name on disk that is not UTF-8 cannot be read in the wire's code page.
inline constexpr std::string_view ReasonUndefinedInWindows1252 =
    "its name is not UTF-8 and holds a byte that Windows-1252 leaves undefined";
// `shownName` as DisplayName gives it; `reason` one of the Reason texts below.
std::string NameReceiverRefuses(std::string_view shownName, std::string_view reason);
std::string NotARegularFile(std::string_view name);
std::string FileTooLarge(std::string_view name);
std::string FileSizeUnknown(std::string_view name, std::string_view reason);
std::string BlockReadShort(std::string_view name, int block, int wanted, int delivered,
                           std::string_view reason);
// The receiver's verdict was bad on `attempts` attempts in a row.
std::string SendAttemptLimit(int block, int attempts);

// Refusals and failures of the receive operation. `shownName` is the
// received name as made safe for display (control bytes escaped).
std::string NegativeSize(long long size);
std::string NameRefused(std::string_view shownName, std::string_view reason);
std::string CannotCreate(std::string_view fileName, std::string_view reason);
std::string CannotWrite(std::string_view fileName, std::string_view reason);
// The block arrived damaged on `attempts` attempts in a row.
std::string ReceiveAttemptLimit(int block, int attempts);

// Short forms of the texts above, for the status label where the whole
// text does not fit (the window shows the whole text in its tool tip).
// Each names what went wrong, never a name or a reason of any length.
inline constexpr std::string_view ShortNameNotRepresentable = "Name has unsendable characters";
inline constexpr std::string_view ShortNameReceiverRefuses = "Name the receiver refuses";
inline constexpr std::string_view ShortNotARegularFile = "Not a regular file, not sent";
inline constexpr std::string_view ShortFileTooLarge = "File too large to send";
inline constexpr std::string_view ShortFileSizeUnknown = "File size cannot be read";
inline constexpr std::string_view ShortNegativeSize = "Negative file size refused";
inline constexpr std::string_view ShortNameRefused = "Received file name refused";
inline constexpr std::string_view ShortCannotCreate = "Cannot create the file";
inline constexpr std::string_view ShortCannotWrite = "Cannot write the file";
std::string ShortBlockReadShort(int block);          // "Cannot read block 5"
std::string ShortAttemptLimit(int block, int attempts);  // "Block 5 damaged 16 times"

// Why the file to send cannot be opened: the account behind "File not
// found!" (`reason`: the system's, for instance "Permission denied").
std::string CannotOpen(std::string_view name, std::string_view reason);
inline constexpr std::string_view ReasonDirectory = "it is a directory";
inline constexpr std::string_view ReasonNoFileChosen = "no file is chosen";

// Reasons a received name is refused.
inline constexpr std::string_view ReasonNoFinalComponent = "it has no final component to create a file under";
inline constexpr std::string_view ReasonDotName = "\".\" and \"..\" are not file names";
inline constexpr std::string_view ReasonControlByte = "it holds a control byte";
inline constexpr std::string_view ReasonUndefinedByte = "it holds a byte that Windows-1252 leaves undefined";
// Reasons a file cannot be created.
inline constexpr std::string_view ReasonSymlink = "a symbolic link of that name is in the way";
inline constexpr std::string_view ReasonNotRegular = "an entry of that name is in the way and is not a regular file";
inline constexpr std::string_view ReasonShortWrite = "the file system took only part of the data";
inline constexpr std::string_view ReasonEndOfFile = "the file ended early";

}  // namespace morvane::msg
