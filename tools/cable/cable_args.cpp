#include "cable_args.h"

#include <charconv>
#include <cstdint>
#include <map>

#include "host/port_name.h"
#include "port/registers.h"
#include "text/terminal_text.h"

namespace morvane::cable_tool {
namespace {

bool AllDigits(std::string_view text) {
  // Empty counts as not digits; the callers rely on this to refuse a missing number, as in "1." or
  // "5,,7".
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Decimal digits and nothing else: no sign, no space, no prefix, no exponent.
std::optional<std::uint64_t> Unsigned(const std::string& text, std::uint64_t max) {
  if (!AllDigits(text)) return std::nullopt;
  std::uint64_t v = 0;
  // The digits may still be too many for 64 bits: 18446744073709551616 sets ec here. With max at
  // UINT64_MAX that is the only guard, since v > max can never hold.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v > max) return std::nullopt;
  return v;
}

// The digits at the start of *text, taken off it; false when there are none.
bool TakeDigits(std::string_view* text) {
  std::size_t n = 0;
  while (n < text->size() && (*text)[n] >= '0' && (*text)[n] <= '9') ++n;
  text->remove_prefix(n);
  return n > 0;
}

// The character at the start of *text, taken off it when it is one of these.
bool TakeOneOf(std::string_view* text, std::string_view these) {
  if (text->empty() || these.find(text->front()) == std::string_view::npos) return false;
  text->remove_prefix(1);
  return true;
}

// A rate from 0 to 1: digits, then perhaps a point and digits, then perhaps
// an exponent, "e" or "E", its sign perhaps and digits ("1", "0.25", "1e-5",
// "3e-05", "2.5E-3"): the forms show prints. No other sign, no space, no
// hex, no "inf" or "nan"; read the same way whatever the locale.
std::optional<double> Rate(const std::string& text) {
  std::string_view rest = text;
  if (!TakeDigits(&rest)) return std::nullopt;
  if (TakeOneOf(&rest, ".") && !TakeDigits(&rest)) return std::nullopt;
  if (TakeOneOf(&rest, "eE")) {
    TakeOneOf(&rest, "+-");
    if (!TakeDigits(&rest)) return std::nullopt;
  }
  if (!rest.empty()) return std::nullopt;
  double r = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), r,
                                         std::chars_format::general);
  if (ec != std::errc() || end != text.data() + text.size() || !(r >= 0.0 && r <= 1.0))
    return std::nullopt;
  return r;
}

// A count of data bytes (--cut-after, each of --corrupt-at): far beyond any
// transfer, and small enough that the cable's sums of counts never overflow.
constexpr std::uint64_t kLargestByteCount = INT64_MAX / 2;
const std::string kByteCountText = "a count of bytes up to " + std::to_string(kLargestByteCount);
const std::string kByteCountsText =
    "counts of bytes up to " + std::to_string(kLargestByteCount) + ", separated by commas";

std::optional<std::vector<std::uint64_t>> Offsets(const std::string& text) {
  std::vector<std::uint64_t> out;
  std::size_t at = 0;
  // The test is <= so that a trailing comma is noticed: for "5," the second round starts at 2, the
  // text's size, reads an empty item and fails. An empty text fails the same way in the first
  // round. Order and duplicates are kept as given.
  while (at <= text.size()) {
    const std::size_t comma = text.find(',', at);
    const std::string item = text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    auto v = Unsigned(item, kLargestByteCount);
    if (!v) return std::nullopt;
    out.push_back(*v);
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return out;
}

}  // namespace

std::optional<std::uint16_t> ParsePort(const std::string& text) {
  const PortNameResult parsed = ParsePortName(text);
  // A cable is named by its port's base; an ECP block given with it changes nothing.
  if (!parsed.name || parsed.name->form != PortName::Form::Address) return std::nullopt;
  return parsed.name->base;
}

// Lays the change over default settings: a field that was not given keeps its CableSettings
// default. The mend and resetCounters flags are not carried over.
sim::CableSettings SettingsFrom(const sim::CableChange& c) {
  sim::CableSettings s;
  if (c.accessCostNs) s.accessCostNs = *c.accessCostNs;
  if (c.pwordBitsA) s.pwordBitsA = *c.pwordBitsA;
  if (c.pwordBitsB) s.pwordBitsB = *c.pwordBitsB;
  if (c.corruptOffsets) s.corruptOffsets = *c.corruptOffsets;
  if (c.corruptRate) s.corruptRate = *c.corruptRate;
  if (c.corruptSeed) s.corruptSeed = *c.corruptSeed;
  // The value fits a signed 64-bit count because the option parser caps it at kLargestByteCount.
  if (c.cutAfterBytes) s.cutAfterBytes = static_cast<std::int64_t>(*c.cutAfterBytes);
  s.cut = c.cut;
  if (c.capturePath) s.capturePath = *c.capturePath;
  return s;
}

namespace {

// The options given, each with the spelling it was first given in.
using Given = std::map<Option, std::string>;

// --help and --version are answered wherever they stand, whatever else the
// line holds (as morvane-cli does); the first of them wins.
std::optional<Command> AnsweredAlone(const std::vector<std::string>& argv) {
  for (const std::string& arg : argv) {
    const OptionRow* row = FindOption(arg);
    if (row && row->option == Option::Help) return Command::Help;
    if (row && row->option == Option::Version) return Command::Version;
  }
  return std::nullopt;
}

// The command the first word names; "help" is --help.
std::optional<Command> CommandNamed(const std::string& word, std::string* error) {
  if (word == "help") return Command::Help;
  if (word == "create") return Command::Create;
  if (word == "show") return Command::Show;
  if (word == "set") return Command::Set;
  if (word == "remove") return Command::Remove;
  *error = "unknown command \"" + EscapeForTerminal(word) + "\"";
  return std::nullopt;
}

// The row of an option the command takes, given for the first time: a
// second would silently overrule the first.
const OptionRow* TakenOnce(const std::string& spelled, Command command, const std::string& commandWord,
                           Given* given, std::string* error) {
  const OptionRow* row = FindOption(spelled);
  if (!row || !(row->commands & Of(command))) {
    *error = "unknown option \"" + EscapeForTerminal(spelled) + "\" for " + commandWord;
    return nullptr;
  }
  const auto [first, isNew] = given->emplace(row->option, spelled);
  if (!isNew) {
    *error = first->second == spelled ? spelled + " given twice"
                                      : first->second + " and " + spelled + " are the same option, given twice";
    return nullptr;
  }
  return row;
}

// --port, --namespace, --all and --unused: the cables the command acts on.
// What the value should be when it is refused.
std::optional<std::string> ChooseCables(Option option, const std::string& v, Args* a) {
  switch (option) {
    case Option::Port: {
      const auto port = ParsePort(v);
      if (!port) return "the port is a base such as 278h, 378h, 3BCh or D010h";
      a->base = *port;
      a->portGiven = true;
      break;
    }
    case Option::Namespace:
      if (auto problem = sim::CheckNamespaceName(v)) return problem;
      a->nameSpace = v;
      break;
    case Option::All: a->all = true; break;
    case Option::Unused: a->unused = true; break;
    default: break;
  }
  return std::nullopt;
}

// A setting of the cable into the change; what the value should be when it
// is refused.
std::optional<std::string> ChangeSetting(Option option, const std::string& v, sim::CableChange* c) {
  switch (option) {
    case Option::AccessNs: {
      const auto n = Unsigned(v, 1000000000);
      if (!n) return "nanoseconds from 0 to 1000000000";
      c->accessCostNs = static_cast<std::uint32_t>(*n);
      break;
    }
    case Option::ImplA:
    case Option::ImplB: {
      const auto n = Unsigned(v, 64);
      if (!n || !(*n == 8 || *n == 16 || *n == 32)) return "8, 16 or 32";
      (option == Option::ImplA ? c->pwordBitsA : c->pwordBitsB) = static_cast<int>(*n);
      break;
    }
    case Option::CorruptAt: {
      const auto offsets = Offsets(v);
      if (!offsets) return kByteCountsText;
      if (offsets->size() > sim::kMaxCorruptOffsets) return "at most 64 of them";
      c->corruptOffsets = *offsets;
      break;
    }
    case Option::CorruptRate: {
      const auto r = Rate(v);
      if (!r) return "a number from 0 to 1";
      c->corruptRate = *r;
      break;
    }
    case Option::Seed: {
      const auto n = Unsigned(v, UINT64_MAX);
      if (!n) return "a whole number";
      c->corruptSeed = *n;
      break;
    }
    case Option::CutAfter: {
      const auto n = Unsigned(v, kLargestByteCount);
      if (!n) return kByteCountText;
      c->cutAfterBytes = *n;
      break;
    }
    case Option::Cut: c->cut = true; break;
    case Option::Mend: c->mend = true; break;
    case Option::ResetCounters: c->resetCounters = true; break;
    case Option::Capture:
      if (v.empty() || v.size() >= 256) return "a path of 1 to 255 bytes";
      c->capturePath = v;
      break;
    case Option::NoCapture: c->capturePath = std::string(); break;
    case Option::Port:
    case Option::Namespace:
    case Option::All:
    case Option::Unused:
    case Option::Help:
    case Option::Version: break;
  }
  return std::nullopt;
}

// The options after the command, each known to it, given once, with its
// value when it takes one, and applied to *a; the options given.
std::optional<Given> ReadOptions(const std::vector<std::string>& argv, Args* a, std::string* error) {
  Given given;
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& spelled = argv[i];
    const OptionRow* row = TakenOnce(spelled, a->command, argv[0], &given, error);
    if (!row) return std::nullopt;
    std::string value;
    if (!row->value.empty()) {
      if (i + 1 >= argv.size()) {
        *error = spelled + " needs a value";
        return std::nullopt;
      }
      value = argv[++i];
    }
    const bool setting = row->listed == Listed::Setting;
    a->anyChange |= setting;
    const auto problem =
        setting ? ChangeSetting(row->option, value, &a->change) : ChooseCables(row->option, value, a);
    if (problem) {
      *error = "bad value \"" + EscapeForTerminal(value) + "\" for " + spelled + ": " + *problem;
      return std::nullopt;
    }
  }
  return given;
}

// Options that say opposite things, or the same thing twice over, given on
// one command line; a reason when two of them are there.
std::optional<std::string> Contradiction(const Given& given) {
  static const struct {
    Option one;
    Option other;
    const char* why;
  } pairs[] = {
      {Option::Cut, Option::Mend, "--cut cuts the cable, --mend mends it"},
      {Option::Cut, Option::CutAfter, "--cut cuts the cable now, --cut-after later"},
      {Option::Capture, Option::NoCapture, "--capture starts a capture, --no-capture stops it"},
      {Option::All, Option::Unused, "--all takes every cable, --unused only those no process holds"},
      {Option::All, Option::Port, "--all takes every cable, --port one"},
  };
  for (const auto& p : pairs)
    if (given.count(p.one) && given.count(p.other))
      return std::string(RowOf(p.one).name) + " and " + std::string(RowOf(p.other).name) +
             " contradict each other (" + p.why + ")";
  return std::nullopt;
}

// What is wrong with the options taken together: two that contradict each
// other, or a set that changes nothing.
std::optional<std::string> ProblemOfWhole(const Args& a, const Given& given) {
  if (auto why = Contradiction(given)) return why;
  if (a.command == Command::Set && !a.anyChange) return "set needs at least one setting to change";
  return std::nullopt;
}

}  // namespace

std::optional<Args> ParseArgs(const std::vector<std::string>& argv, std::string* error) {
  if (argv.empty()) {
    *error = "no command given";
    return std::nullopt;
  }
  Args a;
  if (const auto alone = AnsweredAlone(argv)) {
    a.command = *alone;
    return a;
  }
  const auto command = CommandNamed(argv[0], error);
  if (!command) return std::nullopt;
  a.command = *command;
  if (a.command == Command::Help) return a;
  const auto given = ReadOptions(argv, &a, error);
  if (!given) return std::nullopt;
  if (auto problem = ProblemOfWhole(a, *given)) {
    *error = *problem;
    return std::nullopt;
  }
  return a;
}

}  // namespace morvane::cable_tool
