/*
 * Carries a choice in the file list into the shared state. The name goes into the box first,
 * FilePath is read back from there, and the attribute query and the open probe then use one and
 * the same name.
 */
#include "ui/file_selection.h"

#include "port/state.h"
#include "transfer/messages.h"
#include "ui/directory_reading.h"
#include "ui/file_attributes.h"
#include "ui/texts.h"

namespace morvane {

std::string NameWithoutDirectory(const std::string& fullName) {
  const std::string::size_type slash = fullName.rfind('/');
  return slash == std::string::npos ? fullName : fullName.substr(slash + 1);
}

FileChoice ChooseFile(const std::string& currentFile) {
  FileChoice choice;
  if (!currentFile.empty()) {
    choice.onDisk = NameWithoutDirectory(currentFile);
    choice.shown = ui::ShownName(choice.onDisk);
  }
  // With no current file the name stays empty, the probe fails on it, and the flag ends at 1
  // again.
  State.NoFileSelected = 0;
  State.Edit1->SetText(choice.shown);
  State.FilePath = State.Edit1->Text();
  // The file itself, by its bytes: the name shown may not be its name.
  const std::string& name = choice.NeedsItsBytes() ? choice.onDisk : State.FilePath;
  State.FileAttr = QueryFileAttributes(name);
  std::string reason;
  if (!CanOpenForReading(name, &reason)) {
    State.Label12->SetTextNoted(msg::FileNotFound, {.detail = msg::CannotOpen(State.FilePath, reason)});
    State.NoFileSelected = 1;
  } else {
    State.Label12->SetText(State.FilePath + ui::kSelectedSuffix);
    State.Label12->Refresh();
  }
  return choice;
}

// For example, 0x21 ticks read-only and archive; the directory bit 0x10 has no box.
AttributeTicks TicksFor(std::int32_t attributeWord) {
  return AttributeTicks{(attributeWord & kAttrReadOnly) != 0, (attributeWord & kAttrHidden) != 0,
                        (attributeWord & kAttrSystem) != 0, (attributeWord & kAttrArchive) != 0};
}

}  // namespace morvane
