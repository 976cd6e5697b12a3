/*
 * Builds the failure sentences of sending and receiving as plain strings. Names and reasons are
 * inserted exactly as given, so a caller that needs them escaped must do that first. No sentence
 * ends in a full stop or line break.
 */
#include "messages.h"

namespace morvane::msg {
namespace {

// A quote inside the text is left alone: a"b comes out as "a"b".
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  out += text;
  out += '"';
  return out;
}

}  // namespace

std::string NameNotRepresentable(std::string_view name) {
  return "Cannot send " + Quoted(name) +
         ": its name has characters that Windows-1252 cannot represent";
}

std::string NameReceiverRefuses(std::string_view shownName, std::string_view reason) {
  // The reason is copied into a string because a string_view cannot be joined to a std::string
  // with + in the standards before C++26.
  return "Cannot send " + Quoted(shownName) + ": the receiver would refuse its name (" + std::string(reason) + ")";
}

std::string NotARegularFile(std::string_view name) {
  return "Cannot send " + Quoted(name) + ": it is not a regular file, so its size is not known";
}

std::string FileTooLarge(std::string_view name) {
  return "Cannot send " + Quoted(name) + ": it is 2 GiB or larger, too large for the transfer header";
}

std::string FileSizeUnknown(std::string_view name, std::string_view reason) {
  return "Cannot send " + Quoted(name) + ": its size cannot be read (" + std::string(reason) + ")";
}

// The arguments take wanted before delivered, but the sentence shows them the other way round: 100
// and 40 read "40 of 100 bytes". Both are int, so the compiler will not notice a swap.
std::string BlockReadShort(std::string_view name, int block, int wanted, int delivered,
                           std::string_view reason) {
  return "Cannot read block " + std::to_string(block) + " of " + Quoted(name) + ": " +
         std::to_string(delivered) + " of " + std::to_string(wanted) + " bytes (" +
         std::string(reason) + "), data transfer is aborted";
}

// The count is the caller's; no limit is kept or checked here.
std::string SendAttemptLimit(int block, int attempts) {
  return "Block " + std::to_string(block) + " was reported damaged " + std::to_string(attempts) +
         " times in a row, data transfer is aborted";
}

std::string ShortBlockReadShort(int block) { return "Cannot read block " + std::to_string(block); }

// The same event as SendAttemptLimit in fewer words, without naming the abort.
std::string ShortAttemptLimit(int block, int attempts) {
  return "Block " + std::to_string(block) + " damaged " + std::to_string(attempts) + " times";
}

std::string CannotOpen(std::string_view name, std::string_view reason) {
  return "Cannot open " + Quoted(name) + ": " + std::string(reason);
}

// The minus sign comes from the number itself: -5 reads "(-5)".
std::string NegativeSize(long long size) {
  return "Received a negative file size (" + std::to_string(size) +
         "), data transfer aborted";
}

std::string NameRefused(std::string_view shownName, std::string_view reason) {
  return "Received file name " + Quoted(shownName) + " refused: " + std::string(reason) +
         ", data transfer aborted";
}

std::string CannotCreate(std::string_view fileName, std::string_view reason) {
  return "Cannot create " + Quoted(fileName) + ": " + std::string(reason) +
         ", data transfer aborted";
}

std::string CannotWrite(std::string_view fileName, std::string_view reason) {
  return "Cannot write " + Quoted(fileName) + ": " + std::string(reason) +
         ", data transfer aborted";
}

// The receiving counterpart of SendAttemptLimit. Receive texts end in "data transfer aborted", the
// long sending ones in "data transfer is aborted", so a search for one misses the other.
std::string ReceiveAttemptLimit(int block, int attempts) {
  return "Block " + std::to_string(block) + " arrived damaged " + std::to_string(attempts) +
         " times in a row, data transfer aborted";
}

}  // namespace morvane::msg
