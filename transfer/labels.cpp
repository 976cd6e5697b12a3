/*
 * Empties the transfer labels, all texts before the first refresh, and sets the status label,
 * returning the same text to the caller.
 */
#include "labels.h"

#include "port/state.h"

namespace morvane {

void ClearTransferLabels() {
  TextTarget* const labels[] = {State.Label6,  State.Label8,  State.Label10, State.Label12,
                                State.Label18, State.Label19, State.Label20};
  // Every label pointer in State must be set by now.
  for (TextTarget* label : labels) label->SetText("");
  for (TextTarget* label : labels) label->Refresh();
}

StatusText ShowStatus(std::string_view text, const TextNotes& notes) {
  State.Label12->SetTextNoted(text, notes);
  return StatusText{std::string(text), std::string(notes.detail)};
}

}  // namespace morvane
