/*
 * Formats a port list as text, one line per entry, and tells whether any entry is a usable ECP
 * port. The helpers word the owner, the reach and the control register from what ListPorts and
 * start-up stored; no port is touched here. A list that has not been through start-up therefore
 * shows its registers as not read.
 */
#include "host/port_report.h"

#include "host/access_choice.h"
#include "port/base_text.h"

namespace morvane {
namespace {

std::string OwnerText(const PortEntry& e) {
  switch (e.owner.owner) {
    case Owner::Free: return "free";
    case Owner::ParportDriver: return "the kernel's parallel-port driver (" + e.owner.name + ")";
    case Owner::OtherDriver: return "another driver: \"" + e.owner.name + "\"";
    case Owner::Unknown: return "unknown";
  }
  return "unknown";
}

// Reach() also covers permissions and the claim, so the reason shown is the first obstacle of the
// three.
std::string ReachText(const PortEntry& e) {
  if (const PortSelection r = e.Reach(); !r.Usable()) return "unreachable: " + r.reason;
  return e.kernelNumber >= 0 ? "reachable (claimed through /dev/parport" + std::to_string(e.kernelNumber) + ")"
                             : "reachable";
}

// The register stays unread when the port was refused, not permitted or could not be claimed.
std::string EcrText(const PortEntry& e) {
  if (!e.ecr) return "ECR not read";
  if (LooksLikeEcpPort(*e.ecr)) return "ECR " + RegisterValueText(*e.ecr) + " (an idle ECP port)";
  return "ECR " + RegisterValueText(*e.ecr) + " (absent: no ECP port answers)";
}

}  // namespace

std::vector<std::string> PortReportLines(const PortList& list) {
  std::vector<std::string> lines;
  for (const PortEntry& e : list.ports) {
    std::string line = e.name;
    line += "  base " + PortBaseText(e.base);
    line += "  ECP block " + PortBaseText(e.ecpBlock);
    std::string io;
    // The last address is first + count - 1: three registers at 378h would print as 378h-37Ah.
    for (const IoRange& r : RangesOf(e))
      io += (io.empty() ? "" : ",") + PortBaseText(r.first) + "-" +
            PortBaseText(static_cast<std::uint16_t>(r.first + r.count - 1));
    line += "  I/O " + io;
    // "(none)" marks a port the kernel lists without modes, as distinct from one it does not list.
    line += "  modes " + (e.kernelListed ? (e.modes.empty() ? std::string("(none)") : e.modes)
                                         : std::string("(not listed by the kernel)"));
    line += "  owner " + OwnerText(e);
    line += "  " + ReachText(e);
    line += "  " + EcrText(e);
    lines.push_back(std::move(line));
  }
  if (list.ownershipHidden)
    lines.push_back(
        "note: /proc/ioports shows no addresses to this process (it needs CAP_SYS_ADMIN), so who "
        "owns a range cannot be checked; only the ports the kernel lists in "
        "/proc/sys/dev/parport (or, without that tree, the three legacy bases) are probed");
  return lines;
}

// False for an empty list, and until start-up has read a control register.
bool AnyUsableEcpPort(const PortList& list) {
  for (const PortEntry& e : list.ports)
    if (e.UsableEcp()) return true;
  return false;
}

}  // namespace morvane
