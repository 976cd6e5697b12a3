/*
 * Keeps the program's options in one constant table and looks rows up in it. A word from the
 * command line is compared with names and aliases; the row found tells the parser which commands
 * take the option and whether a value follows. Once the option is known, its enum value is the
 * row's index. That rule is checked at compile time, so the enum and the table have to change
 * together.
 */
#include "options.h"

#include <array>

namespace morvane::cable_tool {
namespace {

// For options that both create and set take. --mend and --reset-counters name kSet alone, so
// create refuses them as unknown.
constexpr Commands kChanges = kCreate | kSet;

// A new row needs the size raised too. An empty value text makes the parser treat the next word as
// another option.
constexpr std::array<OptionRow, 18> kOptions{{
    {Option::Port, "--port", "", kEveryCommand, "BASE", Listed::Synopsis, ""},
    {Option::Namespace, "--namespace", "", kEveryCommand, "NAME", Listed::Synopsis, ""},
    {Option::All, "--all", "", kShow | kRemove, "", Listed::Commands, ""},
    {Option::Unused, "--unused", "", kRemove, "", Listed::Commands, ""},
    {Option::AccessNs, "--access-ns", "", kChanges, "N", Listed::Setting,
     "cost of each register access in nanoseconds (default 1000)"},
    {Option::ImplA, "--impl-a", "--pword-a", kChanges, "BITS", Listed::Setting,
     "implementation (FIFO word width) end A reports in\n"
     "configuration register A: 8, 16 or 32 (default 8)"},
    {Option::ImplB, "--impl-b", "--pword-b", kChanges, "BITS", Listed::Setting,
     "the same for end B (--pword-a, --pword-b: the same)"},
    {Option::CorruptAt, "--corrupt-at", "", kChanges, "N[,N]", Listed::Setting,
     "damage the data bytes N, ... counted from now (one bit each)"},
    {Option::CorruptRate, "--corrupt-rate", "", kChanges, "R", Listed::Setting,
     "damage each data byte with probability R (0 to 1)"},
    {Option::Seed, "--seed", "", kChanges, "N", Listed::Setting, "seed of the corruption rate (default 0)"},
    {Option::CutAfter, "--cut-after", "", kChanges, "N", Listed::Setting,
     "cut the cable once N more data bytes have crossed"},
    {Option::Cut, "--cut", "", kChanges, "", Listed::Setting, "cut the cable now: lines at rest, no data crosses"},
    {Option::Mend, "--mend", "", kSet, "", Listed::Setting, "undo a cut or a planned cut (set only)"},
    {Option::Capture, "--capture", "", kChanges, "PATH", Listed::Setting,
     "append every data-FIFO access of both ends to PATH"},
    {Option::NoCapture, "--no-capture", "", kChanges, "", Listed::Setting, "stop capturing"},
    {Option::ResetCounters, "--reset-counters", "", kSet, "", Listed::Setting,
     "set the ends' counters to 0 (set only)"},
    {Option::Help, "--help", "-h", kEveryCommand, "", Listed::Program, "this text"},
    {Option::Version, "--version", "", kEveryCommand, "", Listed::Program, "the program's version"},
}};

// The table is in the order of Option: a row is found by its option at once.
constexpr bool InOptionOrder() {
  // If the rows of ImplA and ImplB changed places, index 5 would hold option 6 and the build would
  // stop.
  for (std::size_t i = 0; i < kOptions.size(); ++i)
    if (static_cast<std::size_t>(kOptions[i].option) != i) return false;
  // Counts on Version being the last enumerator: its value 17 plus 1 matches the 18 rows.
  return kOptions.size() == static_cast<std::size_t>(Option::Version) + 1;
}
static_assert(InOptionOrder());

}  // namespace

std::span<const OptionRow> Options() { return kOptions; }

const OptionRow* FindOption(std::string_view spelled) {
  // Only whole words match, so neither "--cap" nor "--port=378h" is found. Without the test for an
  // empty alias, an empty word would match the first row, --port.
  for (const OptionRow& row : kOptions)
    if (spelled == row.name || (!row.alias.empty() && spelled == row.alias)) return &row;
  return nullptr;
}

// Indexes without a search or a range check, relying on the order asserted above.
const OptionRow& RowOf(Option option) { return kOptions[static_cast<std::size_t>(option)]; }

}  // namespace morvane::cable_tool
