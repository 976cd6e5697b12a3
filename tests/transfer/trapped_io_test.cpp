// The hardware backend's own in and out instructions, run without any port
// permission: each one faults, a SIGSEGV handler decodes the instruction at
// the faulting address (in or out, port in DX or in the instruction, byte or
// word), carries it out against a register-level model of the far port and
// steps over it. Whole transfers then run through the real instructions.
#include <gtest/gtest.h>

#if defined(__x86_64__)
#include <signal.h>
#include <ucontext.h>
#endif

#include <cstdint>
#include <algorithm>
#include <cstring>

#include "fixture.h"
#include "host/hardware_port.h"
#include "port/detection.h"
#include "scripted_port.h"
#include "sim/cable.h"
#include "transfer/messages.h"
#include "transfer/receive.h"
#include "transfer/send.h"

namespace morvane::test {
namespace {

#if defined(__x86_64__)

// What the handler carried out, by kind.
struct TrapCounts {
  std::uint64_t inByte = 0, inWord = 0, outByte = 0, outWord = 0, immediate = 0;
};

PortAccess* g_model = nullptr;  // where trapped accesses go
TrapCounts g_counts;

// Decodes the faulting instruction; false for anything that is not an
// 8- or 16-bit in or out (a real fault: the handler then lets it crash).
bool CarryOut(ucontext_t& context) {
  greg_t* regs = context.uc_mcontext.gregs;
  const auto* at = reinterpret_cast<const std::uint8_t*>(regs[REG_RIP]);
  std::size_t length = 0;
  bool word = false;
  if (at[0] == 0x66) {
    word = true;
    length = 1;
  }
  const std::uint8_t opcode = at[length++];
  const bool immediate = opcode == 0xE4 || opcode == 0xE5 || opcode == 0xE6 || opcode == 0xE7;
  const bool dx = opcode == 0xEC || opcode == 0xED || opcode == 0xEE || opcode == 0xEF;
  if (!immediate && !dx) return false;
  const bool wide = (opcode & 1) != 0;  // E5, E7, ED, EF: 16 bits with 66h, else 32
  if (wide != word) return false;       // 32-bit forms and a stray prefix are not ours
  const bool in = (opcode & 2) == 0;    // E4, E5, EC, ED
  std::uint16_t port;
  if (immediate) {
    port = at[length++];
    ++g_counts.immediate;
  } else {
    port = static_cast<std::uint16_t>(regs[REG_RDX] & 0xFFFF);
  }
  auto& rax = reinterpret_cast<std::uint64_t&>(regs[REG_RAX]);
  if (in && word) {
    rax = (rax & ~std::uint64_t{0xFFFF}) | g_model->ReadWord(port);
    ++g_counts.inWord;
  } else if (in) {
    rax = (rax & ~std::uint64_t{0xFF}) | g_model->ReadByte(port);
    ++g_counts.inByte;
  } else if (word) {
    g_model->WriteWord(port, static_cast<std::uint16_t>(rax & 0xFFFF));
    ++g_counts.outWord;
  } else {
    g_model->WriteByte(port, static_cast<std::uint8_t>(rax & 0xFF));
    ++g_counts.outByte;
  }
  regs[REG_RIP] += static_cast<greg_t>(length);
  return true;
}

void OnFault(int, siginfo_t*, void* raw) {
  if (g_model && CarryOut(*static_cast<ucontext_t*>(raw))) return;
  // Not a port instruction: the default action, at the same instruction.
  signal(SIGSEGV, SIG_DFL);
}

// While it lives, the real instructions reach `model`.
class Trapped {
 public:
  explicit Trapped(PortAccess& model) {
    g_model = &model;
    g_counts = {};
    struct sigaction action {};
    action.sa_sigaction = OnFault;
    action.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    sigaction(SIGSEGV, &action, &previous_);
  }
  ~Trapped() {
    sigaction(SIGSEGV, &previous_, nullptr);
    g_model = nullptr;
  }

 private:
  struct sigaction previous_ {};
};

class TrappedIo : public OperationTest {
 protected:
  std::unique_ptr<PortAccess> instructions_ = MakePortInstructions();
};

// Every form the decoder knows, each against a model that logs.
TEST_F(TrappedIo, EachInstructionFormIsDecoded) {
  ASSERT_TRUE(instructions_);
  ScriptedPort model;
  model.AnswerAlways(0x378, 0x5A);
  model.AnswerAlways(0x40, 0xA7);
  model.reader = [](std::uint16_t) -> std::uint16_t { return 0xBEEF; };
  Trapped trapped(model);
  EXPECT_EQ(instructions_->ReadByte(0x378), 0x5A);       // EC: in al, dx
  instructions_->WriteByte(0xD002, 0x74);                // EE: out dx, al
  EXPECT_EQ(instructions_->ReadWord(0xD000), 0xBEEF);    // 66 ED: in ax, dx
  instructions_->WriteWord(0x778, 0x1234);               // 66 EF: out dx, ax
  std::uint8_t b;
  asm volatile("inb $0x40, %0" : "=a"(b));               // E4 40
  EXPECT_EQ(b, 0xA7);
  asm volatile("outb %0, $0x41" : : "a"(std::uint8_t{0x99}));   // E6 41
  std::uint16_t w;
  asm volatile("inw $0x42, %0" : "=a"(w));               // 66 E5 42
  EXPECT_EQ(w, 0xBEEF);
  asm volatile("outw %0, $0x43" : : "a"(std::uint16_t{0xCAFE}));  // 66 E7 43
  EXPECT_EQ(model.Ops(), (std::vector<PortOp>{Rb(0x378, 0x5A), Wb(0xD002, 0x74), Rw(0xD000, 0xBEEF),
                                              Ww(0x778, 0x1234), Rb(0x40, 0xA7), Wb(0x41, 0x99),
                                              Rw(0x42, 0xBEEF), Ww(0x43, 0xCAFE)}));
  EXPECT_EQ(g_counts.immediate, 4u);
}

// Detection of a card's port through the instructions, against the
// simulated port model at D010h with its block at D000h.
TEST_F(TrappedIo, DetectionThroughTheInstructionsOnTheSimulatedPort) {
  ASSERT_TRUE(instructions_);
  sim::Cable cable(0xD010);
  cable.SetPwordBits(sim::End::A, 16);
  PortAccess& end = cable.EndA();
  // The heap cable's end answers its base's ISA layout; the card's block is routed there.
  class CardBlock final : public PortAccess {
   public:
    explicit CardBlock(PortAccess& isa) : isa_(isa) {}
    std::uint16_t Map(std::uint16_t a) {
      return static_cast<std::uint16_t>(a - 0xD000) < 8 ? static_cast<std::uint16_t>(a - 0xD000 + 0xD410) : a;
    }
    std::uint8_t ReadByte(std::uint16_t a) override { return isa_.ReadByte(Map(a)); }
    void WriteByte(std::uint16_t a, std::uint8_t v) override { isa_.WriteByte(Map(a), v); }
    std::uint16_t ReadWord(std::uint16_t a) override { return isa_.ReadWord(Map(a)); }
    void WriteWord(std::uint16_t a, std::uint16_t v) override { isa_.WriteWord(Map(a), v); }
   private:
    PortAccess& isa_;
  } model(end);
  Trapped trapped(model);
  ScopedPortAccess access(*instructions_);
  morvane::ChoosePort(0xD010, 0xD000);
  EXPECT_EQ(State.PortValid, 1);
  EXPECT_EQ(State.Use16Bit, 1);
  EXPECT_EQ(State.Label15->Text(), "16-bit implementation");
  EXPECT_EQ(cable.EcrMode(sim::End::A), reg::ECR_MODE_ECP);
  EXPECT_EQ(g_counts.outByte, 3u);
  EXPECT_EQ(g_counts.inByte, 1u);
}

TEST_F(TrappedIo, WholeTransfersInBothDirectionsByteAndWordMode) {
  ASSERT_TRUE(instructions_);
  const Bytes data = Pattern(kFullBlock + 777, 5);
  for (const bool words : {false, true}) {
    SCOPED_TRACE(words ? "word mode" : "byte mode");
    // Sending: the far receiver takes the header and both blocks.
    Renew();
    ChoosePort(words);
    WriteFile("out.bin", data);
    State.Edit1->SetText("out.bin");
    State.FilePath = "out.bin";
    State.NoFileSelected = 0;
    FarReceiver receiver;
    {
      Trapped trapped(receiver);
      ScopedPortAccess access(*instructions_);
      SendOperation();
      EXPECT_EQ(words ? g_counts.outWord > 0 : g_counts.outWord == 0, true);
      EXPECT_GT(g_counts.outByte + g_counts.inByte, 0u);
    }
    EXPECT_EQ(State.Label12->Text(), msg::DataTransmitted);
    ASSERT_EQ(receiver.transmissions.size(), 5u);  // before, header, two blocks, after
    EXPECT_TRUE(receiver.transmissions[4].empty());
    EXPECT_EQ(receiver.transmissions[1], HeaderImage(static_cast<std::int32_t>(data.size()), NameBytes("out.bin")));
    for (const std::size_t b : {0u, 1u}) {
      // Data and checksum; the fill of the last chunk is whatever the buffer held.
      const std::size_t d = b == 0 ? kFullBlock : 777;
      const Bytes expect = WireImage(data.data() + b * kFullBlock, d);
      const Bytes& got = receiver.transmissions[2 + b];
      ASSERT_EQ(got.size(), expect.size()) << "block " << b + 1;
      EXPECT_TRUE(std::equal(expect.begin(), expect.begin() + static_cast<long>(d + 2), got.begin()))
          << "block " << b + 1;
      EXPECT_EQ(receiver.usedWords[2 + b], words) << "block " << b + 1;
    }

    // Receiving: the far sender feeds the same file back.
    Renew();
    ChoosePort(words);
    FarSender sender(HeaderImage(static_cast<std::int32_t>(data.size()), NameBytes("in.bin")), data);
    {
      Trapped trapped(sender);
      ScopedPortAccess access(*instructions_);
      ReceiveOperation();
      EXPECT_EQ(words ? g_counts.inWord > 0 : g_counts.inWord == 0, true);
    }
    EXPECT_EQ(State.Label12->Text(), msg::DataReceived);
    Bytes received;
    ASSERT_TRUE(ReadFileBytes("in.bin", &received));
    EXPECT_TRUE(received == data) << "the received file differs";
  }
}

#else

TEST(TrappedIo, NeedsX86_64) { GTEST_SKIP() << "the decoder knows x86-64 only"; }

#endif

}  // namespace
}  // namespace morvane::test
