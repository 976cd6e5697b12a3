// The kernel's view of the machine, read from fixture trees, and what
// start-up makes of it: the port list, exactly which ranges it asks port I/O
// for, which registers it reads (never one that another driver owns, and
// none before the capabilities are gone), the claims, the window's items.
#include <gtest/gtest.h>

#include <algorithm>

#include "host/kernel_ports.h"
#include "host/port_list.h"
#include "host/port_report.h"
#include "host/port_start.h"
#include "machine_fixture.h"
#include "port/detection.h"
#include "port/state.h"

namespace morvane {
namespace {

using test::FixtureTree;
using test::Log;

// /proc/ioports lines common to every PC.
const std::string kSystemRanges =
    "0000-0cf7 : PCI Bus 0000:00\n"
    "  0000-001f : dma1\n"
    "  0060-0060 : keyboard\n"
    "  03f8-03ff : serial\n"
    "0cf8-0cff : PCI conf1\n";

// One row: a machine to build, how its registers and claims answer, and the trace start-up must
// leave. The expected lists for ioperm, reads and claims are filtered out of one common log, so
// each fixes the order within its own kind only; the order between the kinds is checked against
// the capset line in the test.
struct Machine {
  const char* name;
  void (*build)(FixtureTree&);
  std::map<std::uint16_t, std::uint8_t> hardware;  // ECR reads; others FFh
  // Numbers of kernel ports, N as in parportN, whose claim is turned down.
  std::set<int> refusedClaims;
  // Expected:
  std::vector<std::string> ports;    // "name base block refusal"
  // Start address in hex and number of registers: "ioperm 378+3" covers 378h to 37Ah.
  std::vector<std::string> ioperm;   // ranges asked for, in order
  std::vector<std::string> reads;    // register reads, in order
  std::vector<std::string> claims;   // claims and releases, in order
  std::vector<std::string> items;    // the port box
  AccessKind kind;
  bool usable;                       // `ports` exits 0
};

// Short words keep the expected "name base block refusal" strings readable. There is no default
// branch, so a compiler that warns about unhandled enumerators points here when one is added.
std::string RefusalName(PortRefusal r) {
  switch (r) {
    case PortRefusal::None: return "ok";
    case PortRefusal::NotAmongPorts: return "not-among";
    case PortRefusal::OwnedByOtherDriver: return "other-driver";
    case PortRefusal::OwnershipUnknown: return "unknown-owner";
    case PortRefusal::NoDeviceNode: return "no-dev";
    case PortRefusal::NoPortIo: return "enosys";
    case PortRefusal::PortIoDenied: return "eperm";
    case PortRefusal::PortIoFailed: return "io-failed";
    case PortRefusal::DeviceDenied: return "dev-denied";
    case PortRefusal::DeviceInUse: return "in-use";
    case PortRefusal::DeviceFailed: return "dev-failed";
  }
  return "?";
}

// Keeps the lines that start with one of the prefixes, in log order. The prefix "ioperm" also
// takes in "ioperm-off" lines, so a range given back shows up in the same list. A line matching
// two prefixes would be added twice; callers pass prefixes that do not overlap.
std::vector<std::string> Only(const Log& log, const std::vector<std::string>& prefixes) {
  std::vector<std::string> out;
  for (const std::string& line : log)
    for (const std::string& p : prefixes)
      if (line.rfind(p, 0) == 0) out.push_back(line);
  return out;
}

void NoPort(FixtureTree& t) { t.Write("proc/ioports", kSystemRanges); }

void LegacyParportPc(FixtureTree& t) {
  // The driver owns both the base range and the ECP block, and the last argument of Parport says
  // that /dev/parport0 exists. The port is therefore reachable, but only through a claim.
  t.Write("proc/ioports", kSystemRanges + "  0378-037a : parport0\n  0778-077a : parport0\n");
  t.Parport(0, 0x378, 0x778, "PCSPP,TRISTATE,COMPAT,ECP", true);
}

// Builds the same tree as NoPort. The two rows differ only in the hardware map: here 77Ah answers
// 15h, so start-up finds a port that the kernel does not know of.
void LegacyNoDriver(FixtureTree& t) { t.Write("proc/ioports", kSystemRanges); }

void PcieCard(FixtureTree& t) {
  t.Write("proc/ioports", kSystemRanges +
                              "d000-dfff : PCI Bus 0000:03\n"
                              "  d000-d007 : 0000:03:00.0\n"
                              "    d000-d002 : parport0\n"
                              "  d010-d017 : 0000:03:00.0\n"
                              "    d010-d012 : parport0\n");
  // The block at D000h lies below the base, so it cannot be worked out as base + 400h, which would
  // give D410h. It has to come from the second number in base-addr.
  t.Parport(0, 0xD010, 0xD000, "PCSPP,TRISTATE,COMPAT,ECP", true);
}

void OtherDriverAt378(FixtureTree& t) {
  // The foreign range covers 378h but not 778h. One owned half is enough to refuse the whole port,
  // so its ECR at 77Ah must stay unread although it would answer 15h.
  t.Write("proc/ioports", kSystemRanges + "  0378-037f : gpio_it87\n");
}

void PpdevAbsent(FixtureTree& t) {
  t.Write("proc/ioports", kSystemRanges + "  0378-037a : parport0\n  0778-077a : parport0\n");
  // Same ranges as LegacyParportPc but without the device node. The driver owns the addresses and
  // there is no way to claim them, so the port is refused before any ioperm.
  t.Parport(0, 0x378, 0x778, "PCSPP,TRISTATE,COMPAT,ECP", false);
}

// What an ordinary user with CAP_SYS_RAWIO on the program sees.
void HiddenIoports(FixtureTree& t) {
  // With the addresses blanked to zero, nobody can tell whether 278h or 3BCh is free, and both
  // must come out as unknown-owner instead of ok. The port at 378h stays reachable, because its
  // addresses are known from the parport tree and a claim settles who uses it.
  t.Write("proc/ioports", "0000-0000 : PCI Bus 0000:00\n  0000-0000 : dma1\n  0000-0000 : parport0\n");
  t.Parport(0, 0x378, 0x778, "PCSPP,TRISTATE,COMPAT,ECP", true);
}

// Every PC with a VGA adapter: the VGA registers begin 4 addresses past 3BCh.
void VgaBeside3BC(FixtureTree& t) { t.Write("proc/ioports", kSystemRanges + "  03c0-03df : vga+\n"); }

// A driver that really owns the registers at 3BCh.
void DriverOwning3BC(FixtureTree& t) {
  // The row for this machine lets 7BEh answer 15h, just as the VGA row does. There the port is
  // free and the kind is Hardware; here nothing may read that answer, so the kind is Simulated.
  t.Write("proc/ioports", kSystemRanges + "  03bc-03be : gpio_it87\n  03c0-03df : vga+\n");
}

// Kernel ports come first in the list, then 278h, 378h and 3BCh, leaving out a legacy base that a
// kernel port already covers. A port's base range is asked for before its block, and the one
// register read is the ECR at block + 2: 778h gives 77Ah, D000h gives D002h. Registers missing
// from the map read FFh, which is no idle port, so such a machine ends up Simulated. In the
// ClaimRefused row "rb 77A" is missing because the claim comes before the read; a release is
// logged even after a refused claim.
const Machine kMachines[] = {
    {"VgaBeside3BCLeaves3BCReachable", VgaBeside3BC, {{0x7BE, 0x15}}, {},
     {"278h 278 678 ok", "378h 378 778 ok", "3BCh 3BC 7BC ok"},
     {"ioperm 278+3", "ioperm 678+3", "ioperm 378+3", "ioperm 778+3", "ioperm 3BC+3", "ioperm 7BC+3"},
     {"rb 67A", "rb 77A", "rb 7BE"}, {}, {"278h", "378h", "3BCh"}, AccessKind::Hardware, true},
    {"DriverOwning3BCKeepsItUntouched", DriverOwning3BC, {{0x7BE, 0x15}}, {},
     {"278h 278 678 ok", "378h 378 778 ok", "3BCh 3BC 7BC other-driver"},
     {"ioperm 278+3", "ioperm 678+3", "ioperm 378+3", "ioperm 778+3"},
     {"rb 67A", "rb 77A"}, {}, {"278h", "378h", "3BCh"}, AccessKind::Simulated, false},
    {"NoParallelPort", NoPort, {}, {},
     {"278h 278 678 ok", "378h 378 778 ok", "3BCh 3BC 7BC ok"},
     {"ioperm 278+3", "ioperm 678+3", "ioperm 378+3", "ioperm 778+3", "ioperm 3BC+3", "ioperm 7BC+3"},
     {"rb 67A", "rb 77A", "rb 7BE"}, {}, {"278h", "378h", "3BCh"}, AccessKind::Simulated, false},
    {"LegacyOwnedByParportPc", LegacyParportPc, {{0x77A, 0x15}}, {},
     {"parport0 378 778 ok", "278h 278 678 ok", "3BCh 3BC 7BC ok"},
     {"ioperm 378+3", "ioperm 778+3", "ioperm 278+3", "ioperm 678+3", "ioperm 3BC+3", "ioperm 7BC+3"},
     {"rb 77A", "rb 67A", "rb 7BE"}, {"claim 0", "release"}, {"278h", "378h", "3BCh"},
     AccessKind::Hardware, true},
    {"LegacyOwnedByNoDriver", LegacyNoDriver, {{0x77A, 0x15}}, {},
     {"278h 278 678 ok", "378h 378 778 ok", "3BCh 3BC 7BC ok"},
     {"ioperm 278+3", "ioperm 678+3", "ioperm 378+3", "ioperm 778+3", "ioperm 3BC+3", "ioperm 7BC+3"},
     {"rb 67A", "rb 77A", "rb 7BE"}, {}, {"278h", "378h", "3BCh"}, AccessKind::Hardware, true},
    {"PcieCardWithBaseHi", PcieCard, {{0xD002, 0x15}}, {},
     {"parport0 D010 D000 ok", "278h 278 678 ok", "378h 378 778 ok", "3BCh 3BC 7BC ok"},
     {"ioperm D010+3", "ioperm D000+3", "ioperm 278+3", "ioperm 678+3", "ioperm 378+3", "ioperm 778+3",
      "ioperm 3BC+3", "ioperm 7BC+3"},
     {"rb D002", "rb 67A", "rb 77A", "rb 7BE"}, {"claim 0", "release"},
     {"278h", "378h", "3BCh", "D010h"}, AccessKind::Hardware, true},
    {"RangeAt378OwnedByAnotherDriver", OtherDriverAt378, {{0x77A, 0x15}}, {},
     {"278h 278 678 ok", "378h 378 778 other-driver", "3BCh 3BC 7BC ok"},
     {"ioperm 278+3", "ioperm 678+3", "ioperm 3BC+3", "ioperm 7BC+3"},
     {"rb 67A", "rb 7BE"}, {}, {"278h", "378h", "3BCh"}, AccessKind::Simulated, false},
    {"PpdevAbsent", PpdevAbsent, {{0x77A, 0x15}}, {},
     {"parport0 378 778 no-dev", "278h 278 678 ok", "3BCh 3BC 7BC ok"},
     {"ioperm 278+3", "ioperm 678+3", "ioperm 3BC+3", "ioperm 7BC+3"},
     {"rb 67A", "rb 7BE"}, {}, {"278h", "378h", "3BCh"}, AccessKind::Simulated, false},
    {"ClaimRefused", LegacyParportPc, {{0x77A, 0x15}}, {0},
     {"parport0 378 778 ok", "278h 278 678 ok", "3BCh 3BC 7BC ok"},
     {"ioperm 378+3", "ioperm 778+3", "ioperm 278+3", "ioperm 678+3", "ioperm 3BC+3", "ioperm 7BC+3"},
     {"rb 67A", "rb 7BE"}, {"claim 0", "release"}, {"278h", "378h", "3BCh"}, AccessKind::Simulated,
     false},
    {"OwnershipHiddenFromThisProcess", HiddenIoports, {{0x77A, 0x15}}, {},
     {"parport0 378 778 ok", "278h 278 678 unknown-owner", "3BCh 3BC 7BC unknown-owner"},
     {"ioperm 378+3", "ioperm 778+3"}, {"rb 77A"}, {"claim 0", "release"}, {"278h", "378h", "3BCh"},
     AccessKind::Hardware, true},
};

class Machines : public ::testing::TestWithParam<Machine> {};

TEST_P(Machines, StartUpAsksForAndProbesOnlyWhatItMay) {
  const Machine& m = GetParam();
  FixtureTree tree;
  m.build(tree);
  Log log;
  // The recorded calls and the fixture's register reads and claims write to the same log, which is
  // what makes their order comparable below.
  test::RecordingCalls calls(log);
  // No forced value and no named port: start-up has to look at the whole list and decide for
  // itself.
  PortStart s = StartPorts(nullptr, std::nullopt, test::FixtureDeps(tree.Root(), calls, log, m.hardware,
                                                                     m.refusedClaims));
  // Holds in the Simulated rows as well: without a forced value, start-up falls back and still
  // hands over an access.
  ASSERT_TRUE(s.access) << s.failure;

  std::vector<std::string> ports;
  for (const PortEntry& e : s.list.ports)
    ports.push_back(e.name + " " + test::Hex(e.base) + " " + test::Hex(e.ecpBlock) + " " +
                    RefusalName(e.reach.refusal));
  EXPECT_EQ(ports, m.ports);
  EXPECT_EQ(Only(log, {"ioperm"}), m.ioperm);
  EXPECT_EQ(Only(log, {"rb", "rw"}), m.reads);
  EXPECT_TRUE(Only(log, {"wb", "ww"}).empty()) << "start-up wrote a register";
  EXPECT_EQ(Only(log, {"claim", "release"}), m.claims);
  EXPECT_EQ(s.decision.kind, m.kind) << s.decision.message;
  EXPECT_EQ(AnyUsableEcpPort(s.list), m.usable);

  // Every ioperm before the capabilities go; every register read and claim after.
  const auto capset = std::find(log.begin(), log.end(), "capset");
  // Guards the loop below. Without a capset line the iterator would be end(), every line would
  // count as before it, and the ioperm checks would pass without proving anything.
  ASSERT_NE(capset, log.end());
  for (auto it = log.begin(); it != log.end(); ++it) {
    // Linux grants ioperm ranges only to a process with CAP_SYS_RAWIO, but ranges already granted
    // survive the loss of it. So the asking must come first, and what touches the hardware can
    // wait until the privilege is gone.
    const bool before = it < capset;
    if (it->rfind("ioperm", 0) == 0) {
      EXPECT_TRUE(before) << *it;
    }
    if (it->rfind("rb", 0) == 0 || it->rfind("claim", 0) == 0) {
      EXPECT_FALSE(before) << *it;
    }
  }

  SetPortItems(WindowItems(s.list));
  EXPECT_EQ(PortItemTextList(), m.items);
  // The port items outlast this test, so the list is set back to what an empty PortList gives;
  // otherwise a card's D010h would still be there for the next test.
  SetPortItems(WindowItems(PortList{}));
}

INSTANTIATE_TEST_SUITE_P(Table, Machines, ::testing::ValuesIn(kMachines),
                         [](const auto& info) { return std::string(info.param.name); });

// The card's item chooses the card's block; a choice through the hardware
// backend claims the kernel's port and lets the claim go on the next choice.
TEST(KernelPorts, CardItemChoosesItsBlockAndTheClaimFollowsTheChoice) {
  FixtureTree tree;
  PcieCard(tree);
  Log log;
  test::RecordingCalls calls(log);
  PortStart s = StartPorts(nullptr, std::nullopt,
                           test::FixtureDeps(tree.Root(), calls, log, {{0xD002, 0x15}}));
  ASSERT_EQ(s.decision.kind, AccessKind::Hardware);
  const std::vector<PortItem> items = WindowItems(s.list);
  // The three legacy bases and the card. The kernel's port is first in the port list but last in
  // the box, after the fixed items.
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[3], (PortItem{"D010h", 0xD010, 0xD000}));
  // Drops the claim and release of the start-up probe, so that only the choices below are counted.
  log.clear();
  EXPECT_TRUE(s.access->SelectPort(0xD010, 0xD000).Usable());
  EXPECT_TRUE(s.access->SelectPort(0x278, 0x678).Usable());
  const PortSelection absent = s.access->SelectPort(0x2F8, 0x6F8);
  EXPECT_EQ(absent.refusal, PortRefusal::NotAmongPorts);
  // Read as three choices: the card gives "release", "claim 0"; 278h, which no kernel driver owns,
  // gives "release" and no claim; the unknown 2F8h gives "release" before it is refused. The first
  // release comes although no claim is held at that point.
  EXPECT_EQ(log, (Log{"release", "claim 0", "release", "release"}));
}

TEST(KernelPorts, DetectionUsesTheCardsBlockForFifoCnfgAAndEcr) {
  // State is global: it is cleared here to start from a known point and again at the end, so that
  // no later test finds the card's addresses in it.
  ResetStateForTest();
  Log log;
  // 10h is the cnfgA answer of an 8-bit implementation, which detection needs to see to accept the
  // port.
  test::RecordingInstructions io(log, {{0xD000, 0x10}});
  ScopedPortAccess access(io);
  ChoosePort(0xD010, 0xD000);
  EXPECT_EQ(State.DsrPort, 0xD011);
  EXPECT_EQ(State.DcrPort, 0xD012);
  // FIFO and cnfgA share the first address of the block, and the mode written to extended control
  // decides which of them answers there. Status and control stay with the base, at D010h + 1 and +
  // 2.
  EXPECT_EQ(State.FifoPort, 0xD000);
  EXPECT_EQ(State.CnfgAPort, 0xD000);
  EXPECT_EQ(State.EcrPort, 0xD002);
  EXPECT_EQ(State.PortValid, 1);
  // The order matters: F4h selects the configuration registers, only then does D000h read as
  // cnfgA, and 74h puts the port back into ECP mode.
  EXPECT_EQ(log, (Log{"wb D002=4", "wb D002=F4", "rb D000", "wb D002=74"}));
  ResetStateForTest();
}

TEST(KernelPorts, ForcedHardwareWithoutPortIoNamesTheReason) {
  // Each error is given to all ioperm calls of a run and must come back both as its own refusal
  // and as words in the failure text.
  const struct {
    int error;
    PortRefusal refusal;
    const char* says;
  } cases[] = {
      {ENOSYS, PortRefusal::NoPortIo, "no port I/O (ioperm gives ENOSYS)"},
      {EPERM, PortRefusal::PortIoDenied, "EPERM"},
      {EINVAL, PortRefusal::PortIoFailed, "EINVAL"},
  };
  for (const auto& c : cases) {
    FixtureTree tree;
    NoPort(tree);
    Log log;
    test::RecordingCalls calls(log, c.error);
    PortStart s = StartPorts("hardware", std::nullopt, test::FixtureDeps(tree.Root(), calls, log, {}));
    // Forced hardware has no fallback: there is no access object at all, unlike the unforced runs,
    // which get a simulated one.
    EXPECT_FALSE(s.access);
    EXPECT_EQ(s.exitStatus, 2);
    EXPECT_NE(s.failure.find(c.says), std::string::npos) << s.failure;
    EXPECT_EQ(s.list.ports[0].reach.refusal, c.refusal);
    // Each port stops asking at its first refusal; nothing is read.
    EXPECT_EQ(Only(log, {"ioperm"}), (std::vector<std::string>{"ioperm 278+3", "ioperm 378+3", "ioperm 3BC+3"}));
    EXPECT_TRUE(Only(log, {"rb"}).empty());
  }
}

// A port whose ECP block is refused gives back the range it was granted.
TEST(KernelPorts, AHalfGrantedPortGivesItsRangeBack) {
  FixtureTree tree;
  PcieCard(tree);
  Log log;
  test::RecordingCalls calls(log, EINVAL, 0xD000);  // only the card's block is refused
  // The Kernel form names a port by its number, the last field; the address is not used and stays
  // 0.
  const PortName card{PortName::Form::Kernel, 0, std::nullopt, 0};
  PortStart s = StartPorts(nullptr, card, test::FixtureDeps(tree.Root(), calls, log, {{0xD002, 0x15}}));
  // D010h is granted, D000h is refused with EINVAL, and D010h is then switched off again, so the
  // process keeps no access to a port it will not use.
  EXPECT_EQ(Only(log, {"ioperm"}), (std::vector<std::string>{"ioperm D010+3", "ioperm D000+3", "ioperm-off D010+3"}));
  EXPECT_EQ(s.list.ports[0].reach.refusal, PortRefusal::PortIoFailed);
  EXPECT_FALSE(s.list.ports[0].permitted);
  // The ECR at D002h would answer 15h, but a port that is not permitted is neither read nor
  // claimed.
  EXPECT_TRUE(Only(log, {"rb", "claim"}).empty());
}

// A named port: only its ranges are asked for, the others stay unasked.
TEST(KernelPorts, ANamedPortIsTheOnlyOneAskedFor) {
  FixtureTree tree;
  PcieCard(tree);
  const struct {
    const char* name;
    PortName port;
    std::vector<std::string> ioperm;
    // Index of the named port in the list, or -1 when the machine has no such port. With the card
    // the list is parport0, 278h, 378h, 3BCh, so 378h is 2, and the unlisted E000h is added behind
    // them as 4.
    int named;
  } cases[] = {
      {"parport0", {PortName::Form::Kernel, 0, std::nullopt, 0}, {"ioperm D010+3", "ioperm D000+3"}, 0},
      {"D010h", {PortName::Form::Address, 0xD010, std::nullopt, -1}, {"ioperm D010+3", "ioperm D000+3"}, 0},
      {"378h", {PortName::Form::Address, 0x378, std::nullopt, -1}, {"ioperm 378+3", "ioperm 778+3"}, 2},
      // Nothing in /proc/ioports there: free, so the named port is asked for.
      {"E000h,E100h", {PortName::Form::Address, 0xE000, 0xE100, -1}, {"ioperm E000+3", "ioperm E100+3"}, 4},
      {"parport3", {PortName::Form::Kernel, 0, std::nullopt, 3}, {}, -1},
  };
  // D010h is named without a block, yet D000h is asked for: the kernel's entry supplies it. For
  // parport3 nothing is asked for, not even the ports that do exist.
  for (const auto& c : cases) {
    Log log;
    test::RecordingCalls calls(log);
    PortStart s = StartPorts(nullptr, c.port, test::FixtureDeps(tree.Root(), calls, log, {}));
    EXPECT_EQ(Only(log, {"ioperm"}), c.ioperm) << c.name;
    EXPECT_EQ(s.list.named, c.named) << c.name;
  }
}

// The port a command line asks for is claimed once, at start-up's check,
// and held through its choice to the end: no release in between.
TEST(KernelPorts, TheNamedPortsClaimIsHeldFromTheCheckToTheEnd) {
  FixtureTree tree;
  LegacyParportPc(tree);
  // Asked for by address, although the kernel knows it as parport0; the claim below shows that the
  // two are matched.
  const PortName asked{PortName::Form::Address, 0x378, std::nullopt, -1};
  for (const char* forced : {static_cast<const char*>(nullptr), "hardware"}) {
    Log log;
    test::RecordingCalls calls(log);
    {
      PortStart s = StartPorts(forced, asked, test::FixtureDeps(tree.Root(), calls, log, {{0x77A, 0x15}}));
      ASSERT_TRUE(s.access) << s.failure;
      ASSERT_EQ(s.decision.kind, AccessKind::Hardware);
      EXPECT_TRUE(s.access->SelectPort(0x378, 0x778).Usable());
      EXPECT_TRUE(s.access->SelectPort(0x378, 0x778).Usable());
      // Choosing the port twice adds nothing to the log: the claim made by the check is reused. A
      // release followed by a new claim would leave a gap in which another program could take the
      // port.
      EXPECT_EQ(Only(log, {"claim", "release"}), (std::vector<std::string>{"claim 0"}));
    }
    // The closing brace above destroyed the PortStart, and that is what lets the claim go.
    EXPECT_EQ(Only(log, {"claim", "release"}), (std::vector<std::string>{"claim 0", "release"}));
  }
}

// What the port box tells of each choice through the hardware backend.
TEST(KernelPorts, EachChoiceSaysHowThePortIsReached) {
  FixtureTree tree;
  LegacyParportPc(tree);
  Log log;
  test::RecordingCalls calls(log);
  PortStart s = StartPorts(nullptr, std::nullopt, test::FixtureDeps(tree.Root(), calls, log, {{0x77A, 0x15}}));
  ASSERT_EQ(s.decision.kind, AccessKind::Hardware);
  // The description belongs to the latest choice, so each one is read right after its SelectPort
  // call. A refused choice replaces it too, with the reason for the refusal.
  EXPECT_TRUE(s.access->SelectPort(0x378, 0x778).Usable());
  EXPECT_EQ(s.access->Description(), "real port, claimed through /dev/parport0");
  EXPECT_TRUE(s.access->SelectPort(0x278, 0x678).Usable());
  EXPECT_EQ(s.access->Description(), "real port 278h, reached directly");
  EXPECT_FALSE(s.access->SelectPort(0x2F8, 0x6F8).Usable());
  EXPECT_EQ(s.access->Description().rfind("real port: 2F8h with its ECP block at 6F8h is not a port", 0), 0u)
      << s.access->Description();

  Log held;
  test::RecordingCalls heldCalls(held);
  // Forced hardware with no port named starts even though the claim on parport0 is refused. The
  // refusal then shows up when that port is chosen, in the result and in the description.
  PortStart t = StartPorts("hardware", std::nullopt,
                           test::FixtureDeps(tree.Root(), heldCalls, held, {{0x77A, 0x15}}, {0}));
  ASSERT_TRUE(t.access) << t.failure;
  EXPECT_FALSE(t.access->SelectPort(0x378, 0x778).Usable());
  EXPECT_EQ(t.access->Description(), "real port 378h (parport0): held by lp");
}

// Forced hardware stops (exit 2) when the port asked for cannot be had or
// answers like no ECP port, names that port, and writes no register.
TEST(KernelPorts, ForcedHardwareStopsOnThePortAskedFor) {
  const struct {
    const char* name;
    void (*build)(FixtureTree&);
    PortName port;
    std::set<int> refusedClaims;
    // What the extended control register at 77Ah answers. Only the EmptyBus row depends on it; the
    // other three must stop for another reason although 15h looks like an idle port.
    std::uint8_t ecr;
    const char* says;
  } cases[] = {
      {"EmptyBus", LegacyNoDriver, {PortName::Form::Address, 0x378, std::nullopt, -1}, {}, 0xFF,
       "port access: MORVANE_PORT_ACCESS=hardware, but no ECP port at 378h: its extended control register "
       "reads FFh"},
      {"ClaimRefused", LegacyParportPc, {PortName::Form::Address, 0x378, std::nullopt, -1}, {0}, 0x15,
       "port access: MORVANE_PORT_ACCESS=hardware, but 378h (parport0) cannot be had: held by lp"},
      {"NoDeviceNode", PpdevAbsent, {PortName::Form::Kernel, 0, std::nullopt, 0}, {}, 0x15,
       "but 378h (parport0) cannot be had: the parallel-port driver owns it and /dev/parport0 is missing"},
      {"OtherDriver", OtherDriverAt378, {PortName::Form::Address, 0x378, std::nullopt, -1}, {}, 0x15,
       "but 378h cannot be had: its addresses (378h and 778h) belong to the driver \"gpio_it87\""},
  };
  for (const auto& c : cases) {
    FixtureTree tree;
    c.build(tree);
    Log log;
    test::RecordingCalls calls(log);
    // Another port of the machine would answer: it is not the one asked for.
    PortStart s = StartPorts("hardware", c.port,
                             test::FixtureDeps(tree.Root(), calls, log, {{0x77A, c.ecr}, {0x67A, 0x15}},
                                               c.refusedClaims));
    EXPECT_FALSE(s.access) << c.name;
    EXPECT_EQ(s.exitStatus, 2) << c.name;
    // The texts that begin with "but" are only the middle part of the message, so the check is a
    // search and not a comparison of the whole.
    EXPECT_NE(s.failure.find(c.says), std::string::npos) << c.name << ": " << s.failure;
    EXPECT_TRUE(Only(log, {"wb", "ww"}).empty()) << c.name;
    const std::vector<std::string> claims = Only(log, {"claim", "release"});
    // The check may have to claim the port before it can read it. When start-up then stops, a
    // claim that was taken must have been given back, so the last claim line has to be a release.
    EXPECT_TRUE(claims.empty() || claims.back() == "release") << c.name << ": a claim is left held";
  }
}

// Without a port asked for (the window), every refused port is named, and a
// reason shared by all is said once.
TEST(KernelPorts, TheFallbackNamesEachRefusedPortAndSaysASharedReasonOnce) {
  FixtureTree tree;
  LegacyParportPc(tree);
  Log log;
  test::RecordingCalls calls(log, EPERM);
  PortStart s = StartPorts(nullptr, std::nullopt, test::FixtureDeps(tree.Root(), calls, log, {}));
  ASSERT_TRUE(s.access);
  // The ports appear in list order, the kernel's own first, and the shared EPERM text follows once
  // after the last name.
  EXPECT_EQ(s.decision.message,
            "port access: simulated (no port can be reached: 378h (parport0), 278h and 3BCh: " +
                PortIoErrorText(EPERM) + ")");

  // Asked for 378h: the fallback names 378h and its parportN, not another port.
  FixtureTree without;
  PpdevAbsent(without);
  Log named;
  test::RecordingCalls namedCalls(named);
  // No forced value, so a named port that cannot be had leads to the simulated port and not to a
  // stop; compare the NoDeviceNode row above, where hardware is forced.
  PortStart t = StartPorts(nullptr, PortName{PortName::Form::Address, 0x378, std::nullopt, -1},
                           test::FixtureDeps(without.Root(), namedCalls, named, {}));
  ASSERT_TRUE(t.access);
  EXPECT_EQ(t.decision.message.rfind("port access: simulated (378h (parport0) cannot be reached: the "
                                     "parallel-port driver owns it and /dev/parport0 is missing", 0), 0u)
      << t.decision.message;
}

TEST(KernelView, ParsesIoportsAndBaseAddr) {
  const auto e = ParseIoports(
      "0000-0cf7 : PCI Bus 0000:00\n"
      "  0378-037a : parport0\n"
      "garbage line\n"
      "  ffff0-ffff1 : too wide\n"
      "  0400-03ff : reversed\n"
      "    d000-d002 : a\x1b[2Jname\n");
  // Three of the six lines survive: the one without a range, the one with five-digit addresses and
  // the one whose end lies before its start are dropped without ending the parse.
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0], (IoportsEntry{0, 0xCF7, 0, "PCI Bus 0000:00"}));
  // The third field is the nesting depth, two spaces to a level: two spaces give 1, four give 2.
  EXPECT_EQ(e[1], (IoportsEntry{0x378, 0x37A, 1, "parport0"}));
  // The escape byte becomes a question mark, so a name from the kernel cannot send control
  // sequences to a terminal it is printed on.
  EXPECT_EQ(e[2], (IoportsEntry{0xD000, 0xD002, 2, "a?[2Jname"}));

  // base-addr holds two decimal numbers, the base and the ECP block: 888 is 378h and 1912 is 778h.
  // A missing or zero block is accepted and comes back as 0, while a zero base is refused. Both
  // numbers need room for eight registers: 65528 is FFF8h and ends exactly at FFFFh, and 65529 is
  // one too many. A bad second number rejects the whole text, even when the base is good.
  const struct {
    const char* text;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> parsed;
  } cases[] = {
      {"888\t1912\n", std::make_pair(std::uint16_t{0x378}, std::uint16_t{0x778})},
      {"53264\t53248", std::make_pair(std::uint16_t{0xD010}, std::uint16_t{0xD000})},
      {"888\n", std::make_pair(std::uint16_t{0x378}, std::uint16_t{0})},
      {"65536\t0", std::nullopt},
      {"65529\t0", std::nullopt},       // FFF9h: its eight registers pass FFFFh
      {"65528\t0", std::make_pair(std::uint16_t{0xFFF8}, std::uint16_t{0})},
      {"888\t65529", std::nullopt},
      {"0\t0", std::nullopt},
      {"-888", std::nullopt},
      {"", std::nullopt},
      {"888\tx", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseBaseAddr(c.text), c.parsed) << c.text;
}

// A kernel port high up without a block of its own: base + 400h would wrap
// round to low addresses, which are never asked for.
TEST(KernelView, ABlockPastTheIoSpaceIsNeverAskedFor) {
  FixtureTree tree;
  tree.Write("proc/ioports", kSystemRanges + "ff00-ff02 : parport0\n");
  // Block 0 means that the kernel names none, so base + 400h would be used: FF00h + 400h is
  // 10300h, which cut to 16 bits would be 0300h, the address of some other device.
  tree.Parport(0, 0xFF00, 0, "PCSPP,TRISTATE", true);
  Log log;
  test::RecordingCalls calls(log);
  const PortStart s = StartPorts(nullptr, std::nullopt, test::FixtureDeps(tree.Root(), calls, log, {}));
  ASSERT_EQ(s.list.ports[0].name, "parport0");
  EXPECT_EQ(s.list.ports[0].reach.refusal, PortRefusal::NotAmongPorts);
  // The base range is not asked for either, although it would fit: a port without a usable block
  // is refused as a whole.
  for (const std::string& line : Only(log, {"ioperm"})) EXPECT_EQ(line.find("ioperm FF00"), std::string::npos) << line;
  // Two ranges for each of the three bases make six.
  EXPECT_EQ(Only(log, {"ioperm"}).size(), 6u);  // the three legacy bases only
  EXPECT_TRUE(Only(log, {"claim"}).empty());
}

TEST(KernelView, AFixtureThatLiesIsReadSafely) {
  FixtureTree tree;
  tree.Write("proc/ioports", kSystemRanges);
  // A FIFO where a file should be, and a link: neither is followed or waited on.
  std::filesystem::create_directories(tree.Root() + "/proc/sys/dev/parport/parport0");
  // Opening a FIFO for reading blocks until somebody opens it for writing, so a reader that does
  // not check the file type would hang here.
  ASSERT_EQ(::mkfifo((tree.Root() + "/proc/sys/dev/parport/parport0/base-addr").c_str(), 0600), 0);
  std::filesystem::create_directories(tree.Root() + "/proc/sys/dev/parport/parport1");
  // The link's target is a good base-addr: following it would list parport1.
  tree.Write("elsewhere/base-addr", "888\t1912\n");
  std::filesystem::create_symlink(tree.Root() + "/elsewhere/base-addr",
                                  tree.Root() + "/proc/sys/dev/parport/parport1/base-addr");
  // A good entry after the two bad ones: finding it shows that they are skipped and do not end the
  // search.
  tree.Parport(2, 0x3BC, 0, "PCSPP", false);
  const KernelView view = ReadKernelView(tree.Root());
  ASSERT_EQ(view.ports.size(), 1u);
  EXPECT_EQ(view.ports[0].number, 2);
  EXPECT_EQ(view.ports[0].base, 0x3BC);
}

TEST(KernelView, ReportLinesSayOwnerReachAndEcr) {
  FixtureTree tree;
  OtherDriverAt378(tree);
  Log log;
  test::RecordingCalls calls(log);
  // Gives the three lines three different ECR results: 278h answers 15h, 378h is refused and not
  // read, and 3BCh is read but gets the fixture's default FFh.
  PortStart s = StartPorts(nullptr, std::nullopt, test::FixtureDeps(tree.Root(), calls, log, {{0x67A, 0x15}}));
  const std::vector<std::string> lines = PortReportLines(s.list);
  ASSERT_EQ(lines.size(), 3u);
  // Compared whole, to fix the layout of a line. A port the kernel does not list has no modes to
  // show, and its owner is reported as free.
  EXPECT_EQ(lines[0], "278h  base 278h  ECP block 678h  I/O 278h-27Ah,678h-67Ah  modes (not listed by the "
                      "kernel)  owner free  reachable  ECR 15h (an idle ECP port)");
  EXPECT_NE(lines[1].find("owner another driver: \"gpio_it87\"  unreachable: its addresses"), std::string::npos)
      << lines[1];
  EXPECT_NE(lines[1].find("ECR not read"), std::string::npos) << lines[1];
  EXPECT_NE(lines[2].find("ECR FFh (absent: no ECP port answers)"), std::string::npos) << lines[2];
}

}  // namespace
}  // namespace morvane
