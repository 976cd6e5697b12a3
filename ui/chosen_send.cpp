/*
 * Sends one file by its bytes on disk. The shared state and the name are checked first, then the
 * file is opened and sized, and its descriptor goes to SendFromSource. A refusal on the way is
 * written to the status and returned as NotStarted. The descriptor exists only after the name has
 * passed, so the one close at the end serves each outcome that follows the open.
 */
#include "ui/chosen_send.h"

#include <unistd.h>

#include "port/state.h"
#include "text/utf8.h"
#include "transfer/codepage.h"
#include "transfer/file_io.h"
#include "transfer/labels.h"
#include "transfer/messages.h"
#include "transfer/name_check.h"
#include "transfer/send.h"
#include "ui/directory_reading.h"

namespace morvane::ui {
namespace {

constexpr std::string_view kUndefinedByte =
    "its name is not UTF-8 and holds a byte that Windows-1252 leaves undefined";

SendResult Refused(std::string_view text, const TextNotes& notes = {}) {
  SendResult result;
  result.outcome = Outcome::NotStarted;
  result.status = ShowStatus(text, notes);
  State.Label12->Refresh();
  return result;
}

}  // namespace

std::string WireNameProblem(const std::string& onDisk, std::string* wireName, std::string_view* shortForm) {
  std::string_view unused;
  // Points a missing shortForm at a local, so the writes below need no null check.
  if (!shortForm) shortForm = &unused;
  *shortForm = msg::ShortNameNotRepresentable;
  // UTF-8 is tried first: the bytes C3 A9 become the single wire byte E9, while a lone E9 is not
  // UTF-8 and goes out unchanged.
  if (IsValidUtf8(onDisk)) {
    const auto wire = Utf8ToWindows1252(onDisk);
    if (!wire) return msg::NameNotRepresentable(onDisk);
    *wireName = *wire;
  } else {
    // Bytes that are not UTF-8 are read as the wire's code page itself.
    for (char c : onDisk)
      if (!IsDefinedInWindows1252(static_cast<std::uint8_t>(c)))
        return "Cannot send \"" + ShownName(onDisk) + "\": " + std::string(kUndefinedByte);
    *wireName = onDisk;
  }
  // Checks the wire bytes, not the name on disk. *wireName is already set here, so only an empty
  // return value tells that the name may be used.
  if (const auto problem = ReceivedNameProblem(*wireName)) {
    *shortForm = msg::ShortNameReceiverRefuses;
    return msg::NameReceiverRefuses(DisplayName(*wireName), *problem);
  }
  return {};
}

SendResult SendChosenFile(const std::string& onDisk) {
  ClearTransferLabels();
  if (State.PortValid == 0) return Refused(msg::NoValidPort);
  if (State.NoFileSelected == 1) return Refused(msg::NoValidFile);
  std::string wire;
  std::string_view shortForm;
  if (const std::string problem = WireNameProblem(onDisk, &wire, &shortForm); !problem.empty())
    return Refused(problem, {shortForm});
  const std::string shown = Windows1252ToUtf8(wire);
  std::string reason;
  const int fd = OpenOperand(onDisk, &reason);
  if (fd < 0) return Refused(msg::FileNotFound, {.detail = msg::CannotOpen(ShownName(onDisk), reason)});
  std::int32_t size = 0;
  SendResult result;
  // The size comes from the open descriptor, so the file measured is the one sent, even if the
  // name is replaced meanwhile.
  switch (SizeForSending(fd, &size, &reason)) {
    case SendableSize::Ok: {
      result = SendFromSource(SendSource{.wireName = wire, .shownName = shown, .fd = fd, .size = size, .wholeFile = true});
      break;
    }
    case SendableSize::NotRegular:
      result = Refused(msg::NotARegularFile(shown), {msg::ShortNotARegularFile});
      break;
    case SendableSize::TooLarge:
      result = Refused(msg::FileTooLarge(shown), {msg::ShortFileTooLarge});
      break;
    case SendableSize::Unknown:
      result = Refused(msg::FileSizeUnknown(shown, reason), {msg::ShortFileSizeUnknown});
      break;
  }
  ::close(fd);
  return result;
}

}  // namespace morvane::ui
