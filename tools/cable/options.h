// The words of morvane-cable's command line: its commands, and its options in
// one table. The parser learns from the table which options a command takes
// and which of them take a value; the usage text lists the options from it.
#pragma once

#include <span>
#include <string_view>

namespace morvane::cable_tool {

enum class Command { Help, Version, Create, Show, Set, Remove };

// A set of the commands that change, show or remove a cable.
using Commands = unsigned;
constexpr Commands Of(Command c) { return 1u << static_cast<unsigned>(c); }
inline constexpr Commands kCreate = Of(Command::Create);
inline constexpr Commands kShow = Of(Command::Show);
inline constexpr Commands kSet = Of(Command::Set);
inline constexpr Commands kRemove = Of(Command::Remove);
inline constexpr Commands kEveryCommand = kCreate | kShow | kSet | kRemove;

enum class Option {
  Port, Namespace, All, Unused,
  AccessNs, ImplA, ImplB, CorruptAt, CorruptRate, Seed, CutAfter, Cut, Mend, Capture, NoCapture,
  ResetCounters,
  Help, Version,
};

// Where the usage text names an option.
enum class Listed {
  Synopsis,  // on its first line, with its value: "[--port BASE]"
  Commands,  // in the lines of the commands that take it
  Setting,   // a setting of the cable, which create and set change: under
             // "Settings (create, set):", with its help line
  Program,   // after the settings, with its help line
};

struct OptionRow {
  Option option;
  std::string_view name;       // "--impl-a"
  std::string_view alias;      // the same option spelled otherwise, "" for none
  Commands commands;           // the commands that take it
  std::string_view value;      // what its value is called ("BITS"); "" when it takes none
  Listed listed;
  std::string_view help;       // its help line, lines split by '\n'; "" unless listed with one
};

// Every option, in the order of the usage text. --help and --version are
// answered wherever they stand, before any command is looked at.
std::span<const OptionRow> Options();

// The row of an option given by its name or its alias; nullptr for a word
// that is no option.
const OptionRow* FindOption(std::string_view spelled);

// The row of an option.
const OptionRow& RowOf(Option option);

}  // namespace morvane::cable_tool
