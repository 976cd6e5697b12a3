#include "cable_args.h"

#include <charconv>
#include <cstdint>
#include <map>
#include <set>

#include "host/port_name.h"
#include "port/registers.h"
#include "text/terminal_text.h"

namespace morvane::cable_tool {
namespace {

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Decimal digits and nothing else: no sign, no space, no prefix, no exponent.
std::optional<std::uint64_t> Unsigned(const std::string& text, std::uint64_t max) {
  if (!AllDigits(text)) return std::nullopt;
  std::uint64_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || end != text.data() + text.size() || v > max) return std::nullopt;
  return v;
}

// A rate from 0 to 1 written in decimal: digits, or digits, a point and
// digits ("1", "0.25"). Read the same way whatever the locale.
std::optional<double> Rate(const std::string& text) {
  const std::size_t point = text.find('.');
  if (!AllDigits(text.substr(0, point))) return std::nullopt;
  if (point != std::string::npos && !AllDigits(std::string_view(text).substr(point + 1)))
    return std::nullopt;
  double r = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), r,
                                         std::chars_format::fixed);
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

sim::CableSettings SettingsFrom(const sim::CableChange& c) {
  sim::CableSettings s;
  if (c.accessCostNs) s.accessCostNs = *c.accessCostNs;
  if (c.pwordBitsA) s.pwordBitsA = *c.pwordBitsA;
  if (c.pwordBitsB) s.pwordBitsB = *c.pwordBitsB;
  if (c.corruptOffsets) s.corruptOffsets = *c.corruptOffsets;
  if (c.corruptRate) s.corruptRate = *c.corruptRate;
  if (c.corruptSeed) s.corruptSeed = *c.corruptSeed;
  if (c.cutAfterBytes) s.cutAfterBytes = static_cast<std::int64_t>(*c.cutAfterBytes);
  s.cut = c.cut;
  if (c.capturePath) s.capturePath = *c.capturePath;
  return s;
}

namespace {

// Options that say opposite things, or the same thing twice over, given on
// one command line; a reason when two of them are there.
std::optional<std::string> Contradiction(const std::set<Option>& given) {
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

}  // namespace

std::optional<Args> ParseArgs(const std::vector<std::string>& argv, std::string* error) {
  Args a;
  if (argv.empty()) {
    *error = "no command given";
    return std::nullopt;
  }
  // --help and --version are answered wherever they stand, whatever else
  // the line holds (as morvane-cli does); the first of them wins.
  for (const std::string& arg : argv) {
    const OptionRow* row = FindOption(arg);
    if (row && (row->option == Option::Help || row->option == Option::Version)) {
      a.command = row->option == Option::Version ? Command::Version : Command::Help;
      return a;
    }
  }
  const std::string& cmd = argv[0];
  if (cmd == "help") return a;
  if (cmd == "create") a.command = Command::Create;
  else if (cmd == "show") a.command = Command::Show;
  else if (cmd == "set") a.command = Command::Set;
  else if (cmd == "remove") a.command = Command::Remove;
  else {
    *error = "unknown command \"" + EscapeForTerminal(cmd) + "\"";
    return std::nullopt;
  }
  std::set<Option> given;
  std::map<Option, std::string> spelled;  // as first given
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& opt = argv[i];
    auto bad = [&](const std::string& v, const char* what) {
      *error = "bad value \"" + EscapeForTerminal(v) + "\" for " + opt + ": " + what;
      return std::nullopt;
    };
    const OptionRow* row = FindOption(opt);
    if (!row || !(row->commands & Of(a.command))) {
      *error = "unknown option \"" + EscapeForTerminal(opt) + "\" for " + cmd;
      return std::nullopt;
    }
    // Each option once: a second would silently overrule the first.
    if (!given.insert(row->option).second) {
      *error = spelled[row->option] == opt ? opt + " given twice"
                                           : spelled[row->option] + " and " + opt + " are the same option, given twice";
      return std::nullopt;
    }
    spelled[row->option] = opt;
    std::string v;
    if (!row->value.empty()) {
      if (i + 1 >= argv.size()) {
        *error = opt + " needs a value";
        return std::nullopt;
      }
      v = argv[++i];
    }
    sim::CableChange& c = a.change;
    switch (row->option) {
      case Option::Port: {
        auto port = ParsePort(v);
        if (!port) return bad(v, "the port is a base such as 278h, 378h, 3BCh or D010h");
        a.base = *port;
        a.portGiven = true;
        continue;
      }
      case Option::Namespace:
        if (auto problem = sim::CheckNamespaceName(v)) return bad(v, problem->c_str());
        a.nameSpace = v;
        continue;
      case Option::All:
        a.all = true;
        continue;
      case Option::Unused:
        a.unused = true;
        continue;
      case Option::Help:
      case Option::Version:
        continue;
      default:
        break;
    }
    a.anyChange = true;
    switch (row->option) {
      case Option::AccessNs: {
        auto n = Unsigned(v, 1000000000);
        if (!n) return bad(v, "nanoseconds from 0 to 1000000000");
        c.accessCostNs = static_cast<std::uint32_t>(*n);
        break;
      }
      case Option::ImplA:
      case Option::ImplB: {
        auto n = Unsigned(v, 64);
        if (!n || !(*n == 8 || *n == 16 || *n == 32)) return bad(v, "8, 16 or 32");
        (row->option == Option::ImplA ? c.pwordBitsA : c.pwordBitsB) = static_cast<int>(*n);
        break;
      }
      case Option::CorruptAt: {
        auto offsets = Offsets(v);
        if (!offsets) return bad(v, kByteCountsText.c_str());
        if (offsets->size() > sim::kMaxCorruptOffsets) return bad(v, "at most 64 of them");
        c.corruptOffsets = *offsets;
        break;
      }
      case Option::CorruptRate: {
        auto r = Rate(v);
        if (!r) return bad(v, "a number from 0 to 1");
        c.corruptRate = *r;
        break;
      }
      case Option::Seed: {
        auto n = Unsigned(v, UINT64_MAX);
        if (!n) return bad(v, "a whole number");
        c.corruptSeed = *n;
        break;
      }
      case Option::CutAfter: {
        auto n = Unsigned(v, kLargestByteCount);
        if (!n) return bad(v, kByteCountText.c_str());
        c.cutAfterBytes = *n;
        break;
      }
      case Option::Cut: c.cut = true; break;
      case Option::Mend: c.mend = true; break;
      case Option::ResetCounters: c.resetCounters = true; break;
      case Option::Capture:
        if (v.empty() || v.size() >= 256) return bad(v, "a path of 1 to 255 bytes");
        c.capturePath = v;
        break;
      case Option::NoCapture: c.capturePath = std::string(); break;
      default: break;
    }
  }
  if (auto why = Contradiction(given)) {
    *error = *why;
    return std::nullopt;
  }
  if (a.command == Command::Set && !a.anyChange) {
    *error = "set needs at least one setting to change";
    return std::nullopt;
  }
  return a;
}

}  // namespace morvane::cable_tool
