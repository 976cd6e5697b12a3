/*
 * Collects the kernel's text files and directory names below a root into one KernelView, then
 * answers ownership questions from that snapshot without reading again. Entries that do not parse
 * are dropped one by one, so a bad line costs only itself. The device nodes are read before the
 * parport tree because each port found there is looked up among them. Ownership is settled address
 * by address, then merged by rank, and a pair of ranges is merged the same way.
 */
#include "host/kernel_ports.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "host/small_file.h"
#include "port/registers.h"

namespace morvane {
namespace {

constexpr std::size_t kIoportsBytes = 256 * 1024;
constexpr std::size_t kSmallFileBytes = 4096;
// Bounds the names read from one directory (/dev, the parport tree).
constexpr std::size_t kMostDirectoryNames = 4096;
constexpr std::size_t kNameBytes = 64;
constexpr std::string_view kParportPrefix = "parport";

bool IsDirectory(const std::string& path) {
  // The open itself is the test: O_DIRECTORY fails on anything else, and O_NOFOLLOW refuses a
  // symbolic link as the last part of the path. A directory that may not be opened counts as
  // absent.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_DIRECTORY);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The result is a view into the same text and must not outlive it.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// Names from the kernel are shown in a window and on terminals: printable
// ASCII only, and not too long.
std::string PrintableName(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (out.size() >= kNameBytes) break;
    out.push_back(c >= 0x20 && c < 0x7F ? c : '?');
  }
  return out;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::uint32_t> Hex(std::string_view s) {
  // Eight digits at most, so the value cannot overflow 32 bits: FFFFFFFF just fits.
  if (s.empty() || s.size() > 8) return std::nullopt;
  std::uint32_t v = 0;
  for (char c : s) {
    const int d = HexValue(c);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return v;
}

std::optional<std::uint32_t> Decimal(std::string_view s, std::uint32_t max) {
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so v never exceeds max before the next multiplication, and 64 bits
    // leave room for that.
    if (v > max) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// N of "parportN" (N at most 255), or -1.
int ParportNumber(std::string_view name) {
  if (name.substr(0, kParportPrefix.size()) != kParportPrefix) return -1;
  const auto n = Decimal(name.substr(kParportPrefix.size()), 255);
  // The length test turns away padded numbers that the value test lets through: "parport0007" is
  // 7, but has four digits.
  if (!n || name.size() - kParportPrefix.size() > 3) return -1;
  return static_cast<int>(*n);
}

// "0000:03:00.0": a PCI device's own resource, not a driver's request.
bool IsPciAddress(std::string_view s) {
  // The length goes first, since the fixed indexes below rely on it.
  if (s.size() != 12 || s[4] != ':' || s[7] != ':' || s[10] != '.') return false;
  for (std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
    if (HexValue(s[i]) < 0) return false;
  return s[11] >= '0' && s[11] <= '7';
}

bool IsBusWindow(std::string_view name) {
  return name.substr(0, 8) == "PCI Bus " || name == "PCI Bus" || IsPciAddress(name);
}

// N of every /dev/parportN.
std::vector<int> ReadDeviceNodes(const std::string& root) {
  std::vector<int> numbers;
  for (const std::string& name : ReadDirectoryNames(root + "/dev", kMostDirectoryNames))
    if (const int n = ParportNumber(name); n >= 0) numbers.push_back(n);
  // Ascending order is a must: the binary searches in ReadParportTree and HasDeviceNode depend on
  // it.
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

std::vector<KernelPort> ReadParportTree(const std::string& root, const std::vector<int>& nodes) {
  std::vector<KernelPort> ports;
  const std::string tree = root + "/proc/sys/dev/parport";
  for (const std::string& name : ReadDirectoryNames(tree, kMostDirectoryNames)) {
    const int number = ParportNumber(name);
    // Skips entries that are no port, such as the driver's "default" directory.
    if (number < 0) continue;
    const std::string at = tree + "/" + name;
    const auto addresses = ReadSmallFile(at + "/base-addr", kSmallFileBytes);
    if (!addresses) continue;
    const auto parsed = ParseBaseAddr(*addresses);
    if (!parsed) continue;
    KernelPort port;
    port.number = number;
    port.base = parsed->first;
    port.baseHi = parsed->second;
    // Unreadable modes leave the text empty but keep the port; without a valid base address it is
    // dropped.
    if (auto modes = ReadSmallFile(at + "/modes", kSmallFileBytes)) port.modes = PrintableName(Trim(*modes));
    port.deviceNode = std::binary_search(nodes.begin(), nodes.end(), number);
    ports.push_back(std::move(port));
  }
  std::sort(ports.begin(), ports.end(),
            [](const KernelPort& a, const KernelPort& b) { return a.number < b.number; });
  return ports;
}

// The order in which owners win when addresses are merged; Unknown ranks highest, so doubt is
// never hidden behind Free.
int Rank(Owner o) {
  switch (o) {
    case Owner::Free: return 0;
    case Owner::ParportDriver: return 1;
    case Owner::OtherDriver: return 2;
    case Owner::Unknown: return 3;
  }
  return 3;
}

}  // namespace

std::vector<IoportsEntry> ParseIoports(std::string_view text) {
  std::vector<IoportsEntry> entries;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline gives npos; taking away the whole rest then ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    std::size_t spaces = 0;
    while (spaces < line.size() && line[spaces] == ' ') ++spaces;
    line.remove_prefix(spaces);
    const std::size_t dash = line.find('-');
    const std::size_t colon = line.find(" : ");
    // A dash after the colon belongs to the name and not to a range, so such a line is malformed.
    if (dash == std::string_view::npos || colon == std::string_view::npos || dash > colon) continue;
    const auto first = Hex(line.substr(0, dash));
    const auto last = Hex(Trim(line.substr(dash + 1, colon - dash - 1)));
    if (!first || !last || *first > *last || *last > 0xFFFF) continue;
    IoportsEntry e;
    e.first = *first;
    e.last = *last;
    // Two spaces a level: "  0378-037a : parport0" becomes 378h to 37Ah at depth 1.
    e.depth = static_cast<int>(spaces / 2);
    e.name = PrintableName(Trim(line.substr(colon + 3)));
    entries.push_back(std::move(e));
  }
  return entries;
}

std::optional<std::pair<std::uint16_t, std::uint16_t>> ParseBaseAddr(std::string_view text) {
  text = Trim(text);
  const std::size_t tab = text.find_first_of("\t ");
  // Eight registers from each address must fit the I/O space.
  constexpr std::uint32_t kHighest = 0xFFFF - (reg::kPortSpan - 1);
  // "888", a tab and "1912" give 378h and 778h. Without a separator, substr takes the whole text
  // and hi stays 0.
  const auto base = Decimal(text.substr(0, tab), kHighest);
  // Zero is refused as a base but accepted as the second number, where it means that no ECP block
  // is known.
  if (!base || *base == 0) return std::nullopt;
  std::uint32_t hi = 0;
  if (tab != std::string_view::npos) {
    const auto second = Decimal(Trim(text.substr(tab + 1)), kHighest);
    if (!second) return std::nullopt;
    hi = *second;
  }
  return std::make_pair(static_cast<std::uint16_t>(*base), static_cast<std::uint16_t>(hi));
}

KernelView ReadKernelView(const std::string& root) {
  KernelView view;
  if (const auto text = ReadSmallFile(root + "/proc/ioports", kIoportsBytes)) {
    view.ranges = ParseIoports(*text);
    // One range with a nonzero end proves that the addresses are real. A file that was read but
    // yields no such range counts as Hidden; Missing stays only when the read failed.
    const bool anyAddress = std::any_of(view.ranges.begin(), view.ranges.end(),
                                        [](const IoportsEntry& e) { return e.last != 0; });
    view.ioports = anyAddress ? IoportsState::Readable : IoportsState::Hidden;
  }
  view.deviceNodes = ReadDeviceNodes(root);
  view.parportTree = IsDirectory(root + "/proc/sys/dev/parport");
  if (view.parportTree) view.ports = ReadParportTree(root, view.deviceNodes);
  return view;
}

bool KernelView::HasDeviceNode(int number) const {
  return std::binary_search(deviceNodes.begin(), deviceNodes.end(), number);
}

RangeOwner OwnerOf(const KernelView& view, std::uint16_t first) {
  // Hidden ranges all read 0000-0000 and would make every port look free, so the state is tested
  // before the ranges.
  if (view.ioports != IoportsState::Readable) return RangeOwner{Owner::Unknown, {}, -1};
  RangeOwner result{Owner::Free, {}, -1};
  // Counts in 32 bits, so that a range ending at FFFFh does not wrap round to address 0.
  for (std::uint32_t a = first; a < std::uint32_t{first} + reg::kRegistersUsed; ++a) {
    const IoportsEntry* innermost = nullptr;
    // At equal depth the later line wins.
    for (const IoportsEntry& e : view.ranges)
      if (e.first <= a && a <= e.last && (!innermost || e.depth >= innermost->depth)) innermost = &e;
    RangeOwner here{Owner::Free, {}, -1};
    // If the innermost range is a bus window, the address stays Free; with "parport0" nested
    // inside "PCI Bus 0000:00", parport0 is the innermost and owns it.
    if (innermost && !IsBusWindow(innermost->name)) {
      const int n = ParportNumber(innermost->name);
      here = n >= 0 ? RangeOwner{Owner::ParportDriver, innermost->name, n}
                    : RangeOwner{Owner::OtherDriver, innermost->name, -1};
    }
    // Strictly greater, so among owners of equal rank the one at the lowest address gives the
    // name.
    if (Rank(here.owner) > Rank(result.owner)) result = here;
  }
  return result;
}

RangeOwner OwnerOfBoth(const KernelView& view, std::uint16_t first, std::uint16_t second) {
  const RangeOwner a = OwnerOf(view, first);
  const RangeOwner b = OwnerOf(view, second);
  // On a tie the first range's owner is reported.
  return Rank(b.owner) > Rank(a.owner) ? b : a;
}

std::string KernelRoot() {
  const char* v = ::secure_getenv(kKernelRootVariable);
  return v && *v ? std::string(v) : std::string();
}

}  // namespace morvane
