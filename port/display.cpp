/*
 * Keeps what the logic shows in memory: each setter stores its value, then hands it as text to the
 * owning display's Record, which appends to one log shared by the labels and the bar.
 */
#include "port/display.h"

#include "port/state.h"

namespace morvane {

void HeadlessDisplay::HeadlessText::SetText(std::string_view text) {
  text_ = std::string(text);
  owner_.Record(DisplayEvent::Kind::SetText, name_, text_);
}

void HeadlessDisplay::HeadlessText::Refresh() {
  ++refreshes_;
  owner_.Record(DisplayEvent::Kind::Refresh, name_, {});
}

void HeadlessDisplay::HeadlessProgress::SetMaximum(std::int32_t maximum) {
  maximum_ = maximum;
  owner_.Record(DisplayEvent::Kind::SetMaximum, "ProgressBar1", std::to_string(maximum));
}

void HeadlessDisplay::HeadlessProgress::SetStep(std::int32_t step) {
  step_ = step;
  owner_.Record(DisplayEvent::Kind::SetStep, "ProgressBar1", std::to_string(step));
}

// Stored as given, even above the maximum; only StepIt clamps.
void HeadlessDisplay::HeadlessProgress::SetPosition(std::int32_t position) {
  position_ = position;
  owner_.Record(DisplayEvent::Kind::SetPosition, "ProgressBar1", std::to_string(position));
}

void HeadlessDisplay::HeadlessProgress::StepIt() {
  position_ += step_;
  if (position_ > maximum_) position_ = maximum_;  // a bar never runs past its maximum
  // A clamped step still counts: from 95 with step 10 and maximum 100, the position becomes 100
  // and onStep_ runs after that update.
  ++steps_;
  if (onStep_) onStep_();
}

void HeadlessDisplay::Record(DisplayEvent::Kind kind, const std::string& target, std::string text) {
  // With recording off, texts, positions and counters are still kept.
  if (record_) events_.push_back(DisplayEvent{kind, target, std::move(text)});
}

void HeadlessDisplay::Attach() {
  AttachDisplayTargets(*this);
}

}  // namespace morvane
