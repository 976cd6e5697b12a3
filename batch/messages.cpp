/*
 * Builds the batch texts that take a value and turns a piece's status into a receipt line:
 * StatusReason gives the words, StatusWithdraws picks the verdict, and LineForStatus joins the
 * two. A clashing name, a document's problem and a receiver's reason pass through
 * EscapeForTerminal before they go into a sentence. The functions keep no state, so their order
 * does not matter.
 */
#include "batch/messages.h"

#include "text/terminal_text.h"

namespace morvane::batch::msg {

std::string_view StatusReason(PieceStatus status) {
  switch (status) {
    case PieceStatus::Changed: return "it changed while it was read";
    case PieceStatus::MayNotRead: return "the sender may not read it";
    case PieceStatus::Gone: return "it was gone when the sender came to read it";
    case PieceStatus::CouldNotRead: return "the sender could not read it";
    // These two have no reason. There is no default label, so a compiler that warns of unhandled
    // enumerators points here when a status is added.
    case PieceStatus::Sent:
    case PieceStatus::PartDiffers: break;
  }
  return {};
}

bool StatusWithdraws(PieceStatus status) { return status == PieceStatus::Changed || status == PieceStatus::Gone; }

// Not for Sent or PartDiffers: either would come out as Failed with an empty reason. Gone, for
// example, gives Withdrawn, and CouldNotRead gives Failed.
ReceiptLine LineForStatus(std::uint32_t index, PieceStatus status) {
  return ReceiptLine{index, StatusWithdraws(status) ? Verdict::Withdrawn : Verdict::Failed,
                     std::string(StatusReason(status)), 0, {}};
}

std::string SkippedClash(std::string_view otherName) {
  return "its name read as Windows-1252 is that of \"" + EscapeForTerminal(otherName) + "\" beside it";
}

std::string UnreadableFolder(std::string_view reason) {
  return "the sender cannot read this folder's entries: " + std::string(reason);
}

std::string DocumentProblem(std::string_view document, std::string_view problem) {
  return "the batch's " + std::string(document) + " is not right: " + EscapeForTerminal(problem);
}

std::string TooLittleSpace(std::uint64_t needed, std::uint64_t available) {
  return "too little free space: the files need " + std::to_string(needed) + " bytes, " +
         std::to_string(available) + " are free";
}

std::string SpaceUnknown(std::string_view reason) {
  return "the free space cannot be read (" + std::string(reason) + ")";
}

std::string VersionRefusal(int theirs) {
  return "this receiver speaks batch version " + std::to_string(kFormatVersion) + ", the sender's manifest is version " +
         std::to_string(theirs) + ": run the same Morvane on both sides";
}

// An empty `reason` drops the whole bracket.
std::string ReceiverSpeaks(int theirs, std::string_view reason) {
  return "the receiver speaks batch version " + std::to_string(theirs) + ", this sender version " +
         std::to_string(kFormatVersion) + (reason.empty() ? std::string() : " (it says: " + EscapeForTerminal(reason) + ")");
}

std::string StepFailed(std::string_view what, std::string_view why) {
  return std::string(what) + ": " + std::string(why);
}

}  // namespace morvane::batch::msg
