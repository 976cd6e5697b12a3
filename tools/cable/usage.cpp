#include "usage.h"

#include "messages.h"
#include "options.h"

namespace morvane::cable_tool {
namespace {

// An option's help line starts in this column, and so does each further
// line of it.
constexpr std::size_t kHelpColumn = 23;
constexpr std::string_view kIndent = "  ";

std::string Spelled(const OptionRow& row) {
  std::string text(row.name);
  if (!row.value.empty()) (text += ' ') += row.value;
  return text;
}

// "  --seed N             seed of the corruption rate (default 0)", and each
// further line of the help starting in the same column.
std::string ListLines(const OptionRow& row) {
  std::string text = std::string(kIndent) + Spelled(row);
  text.append(text.size() < kHelpColumn ? kHelpColumn - text.size() : 1, ' ');
  for (const char c : row.help) {
    text += c;
    if (c == '\n') text.append(kHelpColumn, ' ');
  }
  return text + '\n';
}

// The options named where the usage text names them: " [--port BASE]" in
// the synopsis, a line or more each in the lists.
std::string Named(Listed where) {
  std::string text;
  for (const OptionRow& row : Options()) {
    if (row.listed != where) continue;
    if (where == Listed::Synopsis) ((text += " [") += Spelled(row)) += ']';
    else text += ListLines(row);
  }
  return text;
}

}  // namespace

std::string UsageText() {
  return kUsageStart + Named(Listed::Synopsis) + kUsageAbout + Named(Listed::Setting) + "\n" +
         Named(Listed::Program) + kUsageRules;
}

}  // namespace morvane::cable_tool
