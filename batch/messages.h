// Every text of a batch: why a path, a document or an entry is refused,
// what the trailers' status bytes stand for, why an entry is skipped, and
// how a batch ends.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "batch/plan.h"
#include "transfer/messages.h"

namespace morvane::batch::msg {

// Why a path is refused.
inline constexpr std::string_view PathEmpty = "the path is empty";
inline constexpr std::string_view PathTooLong = "the path is longer than 4096 bytes";
inline constexpr std::string_view PathControlByte = "the path holds a control byte";
inline constexpr std::string_view PathNotUtf8 = "the path is not valid UTF-8";
inline constexpr std::string_view PathAbsolute = "the path is absolute";
inline constexpr std::string_view PathEmptyComponent = "the path has an empty component";
inline constexpr std::string_view PathDotComponent = "the path has a \".\" or \"..\" component";
inline constexpr std::string_view PathComponentTooLong = "a component of the path is longer than 255 bytes";

// Why an entry cannot be placed (the answer's "fail" and the receipt's
// "failed" reasons).
inline constexpr std::string_view EntryLinkInTheWay = "a symbolic link is in the way";
inline constexpr std::string_view EntryNotADirectory = "a file or other entry is where a directory must be";
inline constexpr std::string_view EntryNotAFile = "a directory or other entry is where the file must be";
inline constexpr std::string_view DamagedWithoutProgress =
    "it arrived damaged in 3 rounds in a row that moved nothing forward";

// The reason a trailer's status byte stands for (the receipt's "failed"
// or "withdrawn" line); empty for Sent and PartDiffers.
std::string_view StatusReason(PieceStatus status);
// Whether a status withdraws the file (it is not sent again in this run)
// rather than failing it.
bool StatusWithdraws(PieceStatus status);
// The receipt's line for file `index` whose trailer carried `status` (one
// that fails or withdraws it): its verdict and reason.
ReceiptLine LineForStatus(std::uint32_t index, PieceStatus status);

// Why the sender leaves an entry out ("s"), or fails it before anything is
// sent ("x").
inline constexpr std::string_view SkippedLink = "a symbolic link, not followed";
inline constexpr std::string_view SkippedSpecial = "a special file (a FIFO, socket or device), not read";
inline constexpr std::string_view SkippedUndefinedName = morvane::msg::ReasonUndefinedInWindows1252;
std::string SkippedClash(std::string_view otherName);
inline constexpr std::string_view SkippedNameTooLong = "its name read as Windows-1252 is longer than 255 bytes";
inline constexpr std::string_view SkippedPathTooLong = "its path is longer than 4096 bytes";
inline constexpr std::string_view SkippedControlByte = "its name holds a control byte";
inline constexpr std::string_view SkippedGone = "it was gone when the sender came to list it";
std::string UnreadableFolder(std::string_view reason);

// A document that is not right, as the side that read it says it.
std::string DocumentProblem(std::string_view document, std::string_view problem);

// The whole batch refused by the receiver.
std::string TooLittleSpace(std::uint64_t needed, std::uint64_t available);
std::string SpaceUnknown(std::string_view reason);
// A manifest of another version, as the receiver refuses it and as either
// side says it.
std::string VersionRefusal(int theirs);
std::string ReceiverSpeaks(int theirs, std::string_view reason);
inline constexpr std::string_view StoppedBeforeAnswer = "the batch was stopped before the answer";

// How a batch ended early.
inline constexpr std::string_view PeerStopped = "the other side stopped";
inline constexpr std::string_view NoAnswerFromPeer =
    "no answer from the other side (a cut cable, a stopped machine or program)";
// The sender's wait for the answer found no one.
inline constexpr std::string_view NoAnswer =
    "the receiver did not answer the batch; it may be another program: send one file at a time";
inline constexpr std::string_view ReceiverDidNotCome = "the receiver did not come";
// A step that ended without its transfer: why, as the transfer said it.
std::string StepFailed(std::string_view what, std::string_view why);

}  // namespace morvane::batch::msg
