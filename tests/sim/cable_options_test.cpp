// morvane-cable's option table: each spelling belongs to one option, and the
// usage text names every option, so that what --help prints is the whole
// list (the check of the manual page and the completion reads it).
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

#include "tools/cable/options.h"
#include "tools/cable/usage.h"

namespace {

using morvane::cable_tool::OptionRow;

// The text holds the option as a word of its own: "--cut" is not named by
// "--cut-after".
bool Names(std::string_view text, std::string_view option) {
  auto partOfName = [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; };
  for (std::size_t at = text.find(option); at != std::string_view::npos; at = text.find(option, at + 1)) {
    const std::size_t end = at + option.size();
    if ((at == 0 || !partOfName(text[at - 1])) && (end == text.size() || !partOfName(text[end]))) return true;
  }
  return false;
}

TEST(CableOptions, EachSpellingIsOneOptionAndTheUsageNamesIt) {
  const std::string usage = morvane::cable_tool::UsageText();
  std::set<std::string_view> spellings;
  for (const OptionRow& row : morvane::cable_tool::Options()) {
    for (const std::string_view spelled : {row.name, row.alias}) {
      if (spelled.empty()) continue;
      EXPECT_TRUE(spellings.insert(spelled).second) << spelled << " spells two options";
      // A short spelling ("-h") is a shorthand the usage leaves unsaid.
      if (spelled.starts_with("--")) {
        EXPECT_TRUE(Names(usage, spelled)) << spelled << " is not in:\n" << usage;
      }
    }
  }
}

}  // namespace
