// The real ppdev claimer on fixture roots: whatever stands at
// <root>/dev/parportN, only ppdev's character device for that N is claimed.
// (The device itself needs the ppdev module; these are the refusals before it.)
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "host/ppdev_claim.h"
#include "machine_fixture.h"

namespace morvane {
namespace {

using test::FixtureTree;

PortSelection ClaimIn(const FixtureTree& tree, int number) {
  return MakePpdevClaimer(tree.Root())->Claim(number);
}

TEST(PpdevClaim, ARegularFileIsNotTheDevice) {
  FixtureTree tree;
  tree.Write("dev/parport0", "");
  const PortSelection s = ClaimIn(tree, 0);
  EXPECT_EQ(s.refusal, PortRefusal::DeviceFailed);
  EXPECT_EQ(s.reason, "/dev/parport0 is not the ppdev device of parport0");
}

// Character devices that open but are not ppdev's for that N (root only:
// mknod needs CAP_MKNOD).
TEST(PpdevClaim, AnotherCharacterDeviceIsNotTheDevice) {
  const struct {
    const char* what;
    unsigned major, minor;
  } devices[] = {{"/dev/null", 1, 3}, {"/dev/zero", 1, 5}, {"/dev/full", 1, 7}};
  for (const auto& d : devices) {
    FixtureTree tree;
    tree.Write("dev/keep", "");
    const std::string node = tree.Root() + "/dev/parport0";
    if (::mknod(node.c_str(), S_IFCHR | 0600, ::makedev(d.major, d.minor)) != 0) {
      if (errno == EPERM) GTEST_SKIP() << "mknod needs CAP_MKNOD";
      FAIL() << "mknod: " << errno;
    }
    const PortSelection s = ClaimIn(tree, 0);
    EXPECT_EQ(s.refusal, PortRefusal::DeviceFailed) << d.what;
    EXPECT_EQ(s.reason, "/dev/parport0 is not the ppdev device of parport0") << d.what;
  }
}

TEST(PpdevClaim, AMissingNodeALinkAndADirectoryAreRefused) {
  FixtureTree tree;
  EXPECT_EQ(ClaimIn(tree, 0).refusal, PortRefusal::NoDeviceNode);
  tree.Write("dev/keep", "");
  std::filesystem::create_symlink("/dev/null", tree.Root() + "/dev/parport1");
  const PortSelection link = ClaimIn(tree, 1);
  EXPECT_EQ(link.refusal, PortRefusal::DeviceFailed);
  EXPECT_NE(link.reason.find("ELOOP"), std::string::npos) << link.reason;
  std::filesystem::create_directory(tree.Root() + "/dev/parport2");
  EXPECT_EQ(ClaimIn(tree, 2).refusal, PortRefusal::DeviceFailed);
}

TEST(PpdevClaim, NothingIsHeldAfterARefusal) {
  FixtureTree tree;
  tree.Write("dev/parport0", "");
  const auto claimer = MakePpdevClaimer(tree.Root());
  EXPECT_FALSE(claimer->Claim(0).Usable());
  EXPECT_EQ(claimer->Held(), -1);
}

}  // namespace
}  // namespace morvane
