/*
 * Carries a chosen file name into the shared state. The name passes through the edit box into
 * FilePath, and the attribute query and the read probe both work on that value. The probe's answer
 * picks the status text.
 */
#include "ui/file_selection.h"

#include "port/state.h"
#include "transfer/messages.h"
#include "ui/file_attributes.h"
#include "ui/texts.h"

namespace morvane {

std::string NameWithoutDirectory(const std::string& fullName) {
  const std::string::size_type slash = fullName.rfind('/');
  return slash == std::string::npos ? fullName : fullName.substr(slash + 1);
}

void ChooseFile(const std::string& currentFile) {
  // Cleared first, and set again only when the probe refuses, as it does for an empty FilePath.
  State.NoFileSelected = 0;
  State.Edit1->SetText(currentFile.empty() ? std::string() : NameWithoutDirectory(currentFile));
  State.FilePath = State.Edit1->Text();
  // The name has lost its directory by now, so it resolves against the current directory.
  State.FileAttr = QueryFileAttributes(State.FilePath);
  std::string reason;
  if (!CanOpenForReading(State.FilePath, &reason)) {
    State.Label12->SetTextNoted(msg::FileNotFound, {.detail = msg::CannotOpen(State.FilePath, reason)});
    State.NoFileSelected = 1;
  } else {
    State.Label12->SetText(State.FilePath + ui::kSelectedSuffix);
    State.Label12->Refresh();
  }
}

AttributeTicks TicksFor(std::int32_t attributeWord) {
  // A word of 0x21 ticks read-only and archive; the directory bit 0x10 has no box.
  return AttributeTicks{(attributeWord & kAttrReadOnly) != 0, (attributeWord & kAttrHidden) != 0,
                        (attributeWord & kAttrSystem) != 0, (attributeWord & kAttrArchive) != 0};
}

}  // namespace morvane
