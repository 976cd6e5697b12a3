/*
 * Turns the cable tool's command line into one Args value, or into an error text and no value. The
 * first argument picks the command, which decides the options allowed after it; a loop then takes
 * the options one by one, using strict number parsers that reject a whole text rather than read
 * part of it. Settings are gathered as optional fields of a change, so that an option not given
 * stays distinct from one given as zero or empty. Checks that need the whole line, for
 * contradictions and for a set without settings, come after the loop.
 */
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

// A rate from 0 to 1 written in decimal: digits, or digits, a point and
// digits ("1", "0.25"). Read the same way whatever the locale.
std::optional<double> Rate(const std::string& text) {
  const std::size_t point = text.find('.');
  // Without a point, find gives npos and substr yields the whole text, so "1" passes here. ".5"
  // fails on its empty first half, and "1.2.3" fails below because its second half holds another
  // point.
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

// The name an option is known by: --pword-a and --pword-b are other names
// of --impl-a and --impl-b.
std::string Canonical(const std::string& option) {
  if (option == "--pword-a") return "--impl-a";
  if (option == "--pword-b") return "--impl-b";
  return option;
}

// Options that say opposite things, or the same thing twice over, given on
// one command line; a reason when two of them are there.
std::optional<std::string> Contradiction(const std::set<std::string>& given) {
  // Looked up by canonical name, since that is what the given set holds; a new row must use those
  // names. When several pairs clash, the first row that matches supplies the message.
  static const struct {
    const char* one;
    const char* other;
    const char* why;
  } pairs[] = {
      {"--cut", "--mend", "--cut cuts the cable, --mend mends it"},
      {"--cut", "--cut-after", "--cut cuts the cable now, --cut-after later"},
      {"--capture", "--no-capture", "--capture starts a capture, --no-capture stops it"},
      {"--all", "--unused", "--all takes every cable, --unused only those no process holds"},
      {"--all", "--port", "--all takes every cable, --port one"},
  };
  for (const auto& p : pairs)
    if (given.count(p.one) && given.count(p.other))
      return std::string(p.one) + " and " + p.other + " contradict each other (" + p.why + ")";
  return std::nullopt;
}

}  // namespace

// The error pointer must not be null: each failing path writes a message through it before
// returning no value. On success it is left untouched.
std::optional<Args> ParseArgs(const std::vector<std::string>& argv, std::string* error) {
  Args a;
  if (argv.empty()) {
    *error = "no command given";
    return std::nullopt;
  }
  // --help and --version are answered wherever they stand, whatever else
  // the line holds (as morvane-cli does); the first of them wins.
  for (const std::string& arg : argv) {
    // Values are scanned too, so "create --capture -h" asks for help instead of naming a capture
    // file.
    if (arg == "--help" || arg == "-h" || arg == "--version") {
      a.command = arg == "--version" ? Command::Version : Command::Help;
      return a;
    }
  }
  const std::string& cmd = argv[0];
  // Returns Args with its defaults and ignores whatever follows the word.
  if (cmd == "help") return a;
  if (cmd == "create") a.command = Command::Create;
  else if (cmd == "show") a.command = Command::Show;
  else if (cmd == "set") a.command = Command::Set;
  else if (cmd == "remove") a.command = Command::Remove;
  else {
    *error = "unknown command \"" + EscapeForTerminal(cmd) + "\"";
    return std::nullopt;
  }
  const bool changes = a.command == Command::Create || a.command == Command::Set;
  std::set<std::string> given;
  std::map<std::string, std::string> spelled;  // canonical name -> as first given
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& opt = argv[i];
    // Takes the next argument and moves the loop's own index past it, so call it at most once per
    // option. It does not look at what it takes: in "--port --all" the text "--all" becomes the
    // port's value and is refused there.
    auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= argv.size()) {
        *error = opt + " needs a value";
        return std::nullopt;
      }
      return argv[++i];
    };
    auto bad = [&](const std::string& v, const char* what) {
      *error = "bad value \"" + EscapeForTerminal(v) + "\" for " + opt + ": " + what;
      return std::nullopt;
    };
    // The option is escaped here because it can be any text the user typed; the other messages
    // name it only after it has matched a known option.
    auto unknown = [&] {
      *error = "unknown option \"" + EscapeForTerminal(opt) + "\" for " + cmd;
      return std::nullopt;
    };
    // Decided before any value is consumed, from the command as well as the name: --unused passes
    // for remove but not for show. A stray word such as "378h" without --port also ends up as an
    // unknown option.
    const bool known =
        opt == "--port" || opt == "--namespace" ||
        ((opt == "--all") && (a.command == Command::Show || a.command == Command::Remove)) ||
        (opt == "--unused" && a.command == Command::Remove) ||
        (changes && (opt == "--access-ns" || opt == "--impl-a" || opt == "--impl-b" || opt == "--pword-a" ||
                     opt == "--pword-b" || opt == "--corrupt-at" || opt == "--corrupt-rate" || opt == "--seed" ||
                     opt == "--cut-after" || opt == "--cut" || opt == "--capture" || opt == "--no-capture")) ||
        (a.command == Command::Set && (opt == "--mend" || opt == "--reset-counters"));
    if (!known) return unknown();
    // Each option once: a second would silently overrule the first.
    const std::string name = Canonical(opt);
    // Compares canonical names, but the message uses the typed ones: "--pword-a 8 --impl-a 16"
    // reports that --pword-a and --impl-a are the same option.
    if (!given.insert(name).second) {
      *error = spelled[name] == opt ? opt + " given twice"
                                    : spelled[name] + " and " + opt + " are the same option, given twice";
      return std::nullopt;
    }
    spelled[name] = opt;
    if (opt == "--port") {
      auto v = value();
      if (!v) return std::nullopt;
      auto port = ParsePort(*v);
      if (!port) return bad(*v, "the port is a base such as 278h, 378h, 3BCh or D010h");
      a.base = *port;
      a.portGiven = true;
      continue;
    }
    if (opt == "--namespace") {
      auto v = value();
      if (!v) return std::nullopt;
      if (auto problem = sim::CheckNamespaceName(*v)) return bad(*v, problem->c_str());
      a.nameSpace = *v;
      continue;
    }
    if (opt == "--all") {
      a.all = true;
      continue;
    }
    if (opt == "--unused") {
      a.unused = true;
      continue;
    }
    sim::CableChange& c = a.change;
    // Only options that alter a cable get this far, as the four above that select cables or a
    // namespace have continued. "set --port 378h" therefore leaves the flag false and is refused
    // at the end.
    a.anyChange = true;
    if (opt == "--access-ns") {
      auto v = value();
      if (!v) return std::nullopt;
      auto n = Unsigned(*v, 1000000000);
      if (!n) return bad(*v, "nanoseconds from 0 to 1000000000");
      c.accessCostNs = static_cast<std::uint32_t>(*n);
    } else if (opt == "--impl-a" || opt == "--impl-b" || opt == "--pword-a" || opt == "--pword-b") {
      auto v = value();
      if (!v) return std::nullopt;
      auto n = Unsigned(*v, 64);
      // The limit of 64 above only bounds the number; this line picks the widths, so 24 and 64 are
      // refused. The missing value must be tested first, before it is dereferenced.
      if (!n || !(*n == 8 || *n == 16 || *n == 32)) return bad(*v, "8, 16 or 32");
      (opt.back() == 'a' ? c.pwordBitsA : c.pwordBitsB) = static_cast<int>(*n);
    } else if (opt == "--corrupt-at") {
      auto v = value();
      if (!v) return std::nullopt;
      auto offsets = Offsets(*v);
      if (!offsets) return bad(*v, kByteCountsText.c_str());
      // The list is parsed completely before its length is checked, so a malformed item is
      // reported ahead of too many items.
      if (offsets->size() > sim::kMaxCorruptOffsets) return bad(*v, "at most 64 of them");
      c.corruptOffsets = *offsets;
    } else if (opt == "--corrupt-rate") {
      auto v = value();
      if (!v) return std::nullopt;
      auto r = Rate(*v);
      if (!r) return bad(*v, "a number from 0 to 1");
      c.corruptRate = *r;
    } else if (opt == "--seed") {
      auto v = value();
      if (!v) return std::nullopt;
      auto n = Unsigned(*v, UINT64_MAX);
      if (!n) return bad(*v, "a whole number");
      c.corruptSeed = *n;
    } else if (opt == "--cut-after") {
      auto v = value();
      if (!v) return std::nullopt;
      auto n = Unsigned(*v, kLargestByteCount);
      if (!n) return bad(*v, kByteCountText.c_str());
      c.cutAfterBytes = *n;
    } else if (opt == "--cut") {
      c.cut = true;
    } else if (opt == "--mend") {
      c.mend = true;
    } else if (opt == "--reset-counters") {
      c.resetCounters = true;
    } else if (opt == "--capture") {
      auto v = value();
      if (!v) return std::nullopt;
      // An empty path is refused because --no-capture uses it to mean stop.
      if (v->empty() || v->size() >= 256) return bad(*v, "a path of 1 to 255 bytes");
      c.capturePath = *v;
    } else if (opt == "--no-capture") {
      // A present but empty path, unlike an absent one, which would mean that capture was not
      // mentioned.
      c.capturePath = std::string();
    }
  }
  // Runs once all options are known, so the order of the two does not matter, and a bad value
  // anywhere on the line is reported first.
  if (auto why = Contradiction(given)) {
    *error = *why;
    return std::nullopt;
  }
  // Only set needs a change; create without options is accepted and leaves every setting absent.
  if (a.command == Command::Set && !a.anyChange) {
    *error = "set needs at least one setting to change";
    return std::nullopt;
  }
  return a;
}

}  // namespace morvane::cable_tool
