// Cable files of random and hostile layouts: each is refused with a reason
// and left as it was, or opened and driven (both ends, the tool's show and
// set) while hostile values keep arriving in its fields. Built with
// AddressSanitizer and UndefinedBehaviorSanitizer, so any read outside the
// mapping or any overflow ends the run. Seeded, a bounded number of layouts.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "port/registers.h"
#include "sim/cable_control.h"
#include "sim/cable_memory.h"
#include "sim/port_end.h"
#include "sim/settings_store.h"
#include "sim/shared_cable.h"
#include "sim_test_util.h"

namespace morvane::sim::test {
namespace {

constexpr int kLayouts = 400;
// The capture sequence and path: kept out of the spoiling (see Drive).
constexpr std::size_t kCaptureStart = offsetof(CableMemory, settings) + offsetof(SettingsBlock, captureSequence);
constexpr std::size_t kCaptureEnd = offsetof(CableMemory, settings) + offsetof(SettingsBlock, capturePath) + kCapturePathBytes;
constexpr std::uint64_t kSeed = 0x4D52564341424C45ull;

class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next() {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  std::uint64_t Below(std::uint64_t n) { return Next() % n; }

 private:
  std::uint64_t state_;
};

// Values at the edges of every field's range, and beyond.
constexpr std::uint64_t kHostile[] = {
    0, 1, 2, 7, 8, 15, 16, 17, 32, 0xFF, 0x100, 0xFFFF, 0xFFFFFF, 0x1000000, 0xFFFFFFFF,
    0x100000000ull, kMaxCount - 1, kMaxCount, kMaxCount + 1, 0x7FFFFFFFFFFFFFFFull,
    0x8000000000000000ull, ~0ull - 1, ~0ull};

// Writes a hostile or random value of 1, 2, 4 or 8 bytes at a random
// naturally aligned offset of the image (the header's fields included).
void Spoil(Random& random, unsigned char* image, std::size_t size) {
  const std::size_t width = std::size_t{1} << random.Below(4);
  const std::size_t at = random.Below(size / width) * width;
  const std::uint64_t value = random.Below(3) == 0
                                  ? random.Next()
                                  : kHostile[random.Below(std::size(kHostile))];
  std::memcpy(image + at, &value, width);  // little-endian: the low bytes
}

// Drives both ends of `memory` with a register script, the sender's bytes
// crossing to the receiver, spoiling a field now and then.
void Drive(Random& random, CableMemory& memory) {
  auto* raw = reinterpret_cast<unsigned char*>(&memory);
  // The access cost is held to its range (up to a second an access); this
  // run takes none, and spoils everything after it.
  memory.settings.accessCostNs.store(0);
  PortEnd a(memory, End::A, kBase);
  PortEnd b(memory, End::B, kBase);
  a.TakeOver(1);
  b.TakeOver(2);
  MakeSender(a);
  MakeReceiver(b);
  for (int step = 0; step < 200; ++step) {
    // Everything but the access cost and the capture path (a path would
    // make the ends create files wherever the bytes point).
    if (random.Below(8) == 0) {
      if (random.Below(2)) Spoil(random, raw + 72, kCaptureStart - 72);
      else Spoil(random, raw + kCaptureEnd, sizeof(CableMemory) - kCaptureEnd);
    }
    PortEnd& end = random.Below(2) ? a : b;
    switch (random.Below(8)) {
      case 0: end.WriteByte(kFifo, static_cast<std::uint8_t>(step)); break;
      case 1: end.WriteWord(kFifo, static_cast<std::uint16_t>(step * 257)); break;
      case 2: end.ReadByte(kFifo); break;
      case 3: end.ReadWord(kFifo); break;
      case 4: end.ReadByte(kEcr); break;
      case 5: end.ReadByte(kDsr); break;
      case 6: end.WriteByte(kDcr, static_cast<std::uint8_t>(random.Next())); break;
      default: end.WriteByte(kEcr, static_cast<std::uint8_t>(random.Next())); break;
    }
  }
  (void)EcrAsRead(memory, End::A);
  (void)FifoFill(memory, End::B);
  (void)CountersOf(memory, End::A);
  (void)LoadSettings(memory);
  a.LetGo();
  b.LetGo();
}

TEST(LayoutFuzz, EveryLayoutIsRefusedOrUsedSafely) {
  const std::string nameSpace = "layoutfuzz-" + std::to_string(::getpid());
  ::setenv(kCableNamespaceVariable, nameSpace.c_str(), 1);
  ::unsetenv(kCableGroupVariable);
  std::string error;
  auto owner = CableOwnerFromEnvironment(&error);
  ASSERT_TRUE(owner) << error;
  const std::string name = SharedCable::ObjectName(*owner, nameSpace, kBase);

  // A valid image to start most layouts from.
  std::vector<unsigned char> valid(sizeof(CableMemory));
  InitialiseCable(*new (valid.data()) CableMemory(), kBase, {.accessCostNs = 0});

  Random random(kSeed);
  int refused = 0, used = 0;
  for (int layout = 0; layout < kLayouts; ++layout) {
    SCOPED_TRACE("layout " + std::to_string(layout) + " of seed " + std::to_string(kSeed));
    std::vector<unsigned char> image = valid;
    if (layout % 10 == 0) {
      for (auto& byte : image) byte = static_cast<unsigned char>(random.Next());
    } else {
      const int spoils = static_cast<int>(random.Below(4));
      // The settings and ends mostly; now and then the header (layout % 7).
      for (int k = 0; k < spoils; ++k)
        if (layout % 7 == 0) Spoil(random, image.data(), 64);
        else Spoil(random, image.data() + 64, image.size() - 64);
    }
    // No capture path: a path of random bytes would be a file made
    // wherever they point. Now and then one without its end, to be refused.
    std::memset(image.data() + kCaptureStart, 0, kCaptureEnd - kCaptureStart);
    const std::uint32_t sequence = 2;
    std::memcpy(image.data() + kCaptureStart, &sequence, sizeof sequence);
    if (layout % 25 == 1)
      std::memset(image.data() + kCaptureEnd - kCapturePathBytes, 'x', kCapturePathBytes);
    // A file not marked ready is waited on for its maker (a second); most
    // layouts keep the mark so that the run stays short.
    if (layout % 50 != 0) {
      const std::uint32_t ready = 1;
      std::memcpy(image.data() + offsetof(CableHeader, ready), &ready, sizeof ready);
    }
    ::shm_unlink(name.c_str());
    const int fd = ::shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, image.data(), image.size()), static_cast<ssize_t>(image.size()));
    ::close(fd);

    auto cable = SharedCable::Attach(nameSpace, kBase, SharedCable::Open::Existing, {}, &error);
    if (!cable) {
      ++refused;
      EXPECT_FALSE(error.empty());
      // Left exactly as it was.
      const int check = ::shm_open(name.c_str(), O_RDONLY, 0);
      std::vector<unsigned char> now(image.size());
      ASSERT_EQ(::read(check, now.data(), now.size()), static_cast<ssize_t>(now.size()));
      ::close(check);
      EXPECT_EQ(now, image) << error;
      continue;
    }
    ++used;
    auto info = ShowCable(nameSpace, kBase, &error);
    ASSERT_TRUE(info) << error;
    EXPECT_LT(info->crossed, 2 * kMaxCount);
    EXPECT_TRUE(info->settings.corruptRate >= 0.0 && info->settings.corruptRate <= 1.0);
    Drive(random, cable->Memory());
    // The tool's changes on whatever the ends left there.
    ChangeCable(nameSpace, kBase,
                {.corruptOffsets = std::vector<std::uint64_t>{1, kMaxCount},
                 .corruptRate = 0.5,
                 .cutAfterBytes = kMaxCount,
                 .resetCounters = true},
                &error);
    ShowCable(nameSpace, kBase, &error);
  }
  ::shm_unlink(name.c_str());
  std::printf("layouts: %d refused, %d used\n", refused, used);
  EXPECT_GT(refused, kLayouts / 10) << "the hostile values reach the checks";
  EXPECT_GT(used, kLayouts / 10) << "the layouts that pass are driven";
}

}  // namespace
}  // namespace morvane::sim::test
