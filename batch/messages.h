// Every text of a batch: why a path, a document or an entry is refused,
// and the lines both sides print.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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

// Why an entry cannot be placed (the answer's and the receipt's "fail"
// and "failed" reasons).
inline constexpr std::string_view EntryLinkInTheWay = "a symbolic link is in the way";
inline constexpr std::string_view EntryNotADirectory = "a file or other entry is where a directory must be";
inline constexpr std::string_view EntryNotAFile = "a directory or other entry is where the file must be";
inline constexpr std::string_view EntryParentFailed = "its directory could not be made";
inline constexpr std::string_view DamagedOnEveryRound = "it arrived damaged in every round";
inline constexpr std::string_view NotWritable = "the file in the way may not be written";

// What the receipt says of a file that did not arrive whole (as a reason
// for the sender's summary of a file that stays damaged).
inline constexpr std::string_view ArrivedDamaged = "its digest differs from the manifest's";

// A document that is not right, as the side that read it says it.
std::string DocumentProblem(std::string_view document, std::string_view problem);
// An entry's problem, with its position (from 0) and its path made safe.
std::string EntryProblem(std::size_t index, std::string_view path, std::string_view problem);

// The whole batch refused by the receiver.
std::string TooManyEntries(std::uint64_t count, std::uint64_t limit);
std::string TooLittleSpace(std::uint64_t needed, std::uint64_t available);
std::string SpaceUnknown(std::string_view reason);

// The sender's wait for the answer found no one.
inline constexpr std::string_view NoAnswer =
    "the receiver did not answer the batch; it may be another program: send one file at a time";

}  // namespace morvane::batch::msg
