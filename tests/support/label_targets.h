// The value labels' display targets by the labels' object names, for tests
// that set a label's text as the operations do.
#pragma once

#include <string_view>
#include <utility>

#include "port/state.h"

namespace morvane::test {

// The target the logic writes the label `name` through; nullptr for a
// label that is no value label.
inline TextTarget* LabelTarget(std::string_view name) {
  const std::pair<std::string_view, TextTarget*> targets[] = {
      {"Label6", State.Label6},   {"Label8", State.Label8},   {"Label10", State.Label10},
      {"Label12", State.Label12}, {"Label15", State.Label15}, {"Label18", State.Label18},
      {"Label19", State.Label19}, {"Label20", State.Label20}};
  for (const auto& [label, target] : targets)
    if (label == name) return target;
  return nullptr;
}

}  // namespace morvane::test
