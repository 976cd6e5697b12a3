// Far ends of the cable written against the registers alone, with nothing of
// the program's handshakes, header code or checksum: a far sender that feeds
// a receive operation and a far receiver that takes what a send operation
// writes. Each answers the reads of the near end's registers as the peer's
// lines and FIFO would, and moves on when the near end writes its control
// register. They are plain PortAccess backends (no logging of reads), so
// that a wait which must run out costs only a few nanoseconds a read.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "port/port_access.h"
#include "port/registers.h"
#include "port/state.h"

namespace morvane::test {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint16_t kBase = reg::kBase378;
inline constexpr std::uint16_t kDsr = kBase + reg::kDsrOffset;
inline constexpr std::uint16_t kDcr = kBase + reg::kDcrOffset;
inline constexpr std::uint16_t kFifo = kBase + reg::kFifoOffset;
inline constexpr std::uint16_t kEcr = kBase + reg::kEcrOffset;
inline constexpr int kFifoDepth = 16;
inline constexpr int kFullBlock = 64510;

// The port chosen at 378h, as detection leaves it.
inline void ChoosePort(bool use16Bit) {
  State.PortBase = kBase;
  State.DsrPort = kDsr;
  State.DcrPort = kDcr;
  State.FifoPort = kFifo;
  State.CnfgAPort = kFifo;
  State.EcrPort = kEcr;
  State.Use16Bit = use16Bit ? 1 : 0;
  State.PortValid = 1;
}

// The block checksum in its second form: each byte rotated left by
// (D - i) mod 16 places, all XORed.
inline std::uint16_t ReferenceChecksum(const std::uint8_t* data, std::size_t d) {
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < d; ++i) {
    const unsigned r = static_cast<unsigned>((d - i) % 16);
    const std::uint16_t b = data[i];
    sum ^= static_cast<std::uint16_t>(r == 0 ? b : ((b << r) | (b >> (16 - r))));
  }
  return sum;
}

// A block's wire image: data, checksum low byte first, padded with `tail`
// to whole chunks of 16.
inline Bytes WireImage(const std::uint8_t* data, std::size_t d, std::uint8_t tail = 0) {
  Bytes w(data, data + d);
  const std::uint16_t sum = ReferenceChecksum(data, d);
  w.push_back(static_cast<std::uint8_t>(sum & 0xFF));
  w.push_back(static_cast<std::uint8_t>(sum >> 8));
  while (w.size() % 16 != 0) w.push_back(tail);
  return w;
}

// A transfer header as a sender writes it: size, N, the N name bytes
// (`nameBytes` from the length byte on), fill to the rule.
inline Bytes HeaderImage(std::int32_t size, const Bytes& nameBytes) {
  Bytes h;
  for (int i = 0; i < 4; ++i) h.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(size) >> (8 * i)));
  h.push_back(static_cast<std::uint8_t>(nameBytes.size()));
  h.insert(h.end(), nameBytes.begin(), nameBytes.end());
  const std::size_t hl = h.size();
  const std::size_t fill = hl < 15 ? 16 - hl : hl % 2;
  h.insert(h.end(), fill, static_cast<std::uint8_t>(hl & 0xFF));
  return h;
}

// Length byte + characters.
inline Bytes NameBytes(const std::string& chars) {
  Bytes b(chars.size() + 1);
  b[0] = static_cast<std::uint8_t>(chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i) b[i + 1] = static_cast<std::uint8_t>(chars[i]);
  return b;
}

// ---------------------------------------------------------------------------
// Feeds a receive operation: requests each turnaround, puts the header and
// then each block's wire image into the near end's FIFO, and takes the
// verdict the near end writes into its control register.
class FarSender final : public PortAccess {
 public:
  FarSender(Bytes header, Bytes file) : header_(std::move(header)), file_(std::move(file)) {}

  // Faults and variations; set before the operation runs.
  std::map<int, int> corruptAttempts;  // block -> number of attempts sent damaged
  std::size_t headerBytesSent = SIZE_MAX;  // the header stops after this many bytes
  int stopInBlock = 0;                 // this block (from 1) stops half way, then nothing
  bool stuckInSecondTurnaround = false;  // never goes idle after the receiver's answer
  int ackNeverIdleAfterBlock = 0;      // after this block's verdict, never goes idle
  std::uint64_t requestAfterReads = 0;  // receiver first: the first request comes this late
  std::function<void(int block, bool good)> onVerdict;  // called as the near end gives a verdict

  // What was seen.
  std::vector<bool> verdicts;          // one per attempt, true = good
  int syncsCompleted = 0;
  int resets = 0;                      // ECR 04h writes (a port reset)
  std::uint64_t reads = 0;             // register reads of the near end
  std::uint64_t readsAtFirstReset = 0;

  std::uint8_t ReadByte(std::uint16_t address) override {
    ++reads;
    if (address == kDsr) {
      if (requestAfterReads > 0) {
        --requestAfterReads;
        return 0;
      }
      return requesting_ ? reg::DSR_nFAULT : 0;
    }
    if (address == kEcr) {
      std::uint8_t v = reg::ECR_MODE_ECP;
      if (fifo_.empty()) v |= reg::ECR_EMPTY;
      if (fifo_.size() >= kFifoDepth) v |= reg::ECR_FULL;
      return v;
    }
    if (address == kFifo) return Pop();
    return 0xFF;
  }
  std::uint16_t ReadWord(std::uint16_t address) override {
    ++reads;
    if (address != kFifo) return 0xFFFF;
    const std::uint8_t lo = Pop();
    const std::uint8_t hi = Pop();
    return static_cast<std::uint16_t>(lo | (hi << 8));
  }
  void WriteWord(std::uint16_t, std::uint16_t) override { ++nearDataWrites; }
  void WriteByte(std::uint16_t address, std::uint8_t value) override {
    if (address == kEcr) {
      if ((value & reg::ECR_MODE_MASK) == reg::ECR_MODE_STANDARD) fifo_.clear();  // emptied
      if (value == reg::kEcrStandardReset && resets++ == 0) readsAtFirstReset = reads;
      return;
    }
    if (address == kFifo) {
      ++nearDataWrites;
      return;
    }
    if (address != kDcr) return;
    const bool answer = (value & reg::DCR_SELECTIN) == 0;
    if (answer && requesting_) {
      // The near end answers a request: record a verdict, go idle (unless
      // told not to).
      if (phase_ == Phase::Ack) {
        verdicts.push_back((value & reg::DCR_nINIT) != 0);
        if (onVerdict) onVerdict(block_, verdicts.back());
      }
      if (phase_ == Phase::SecondSync && stuckInSecondTurnaround) return;
      if (phase_ == Phase::Ack && block_ == ackNeverIdleAfterBlock) return;
      requesting_ = false;
      return;
    }
    if (value == reg::kDcrReceiverIdle && !requesting_) Advance();
  }

  int nearDataWrites = 0;  // the receiver must never write data

 private:
  enum class Phase { FirstSync, SecondSync, Ack, Done };
  static constexpr int kSpareAttempts = 3;

  std::uint8_t Pop() {
    if (fifo_.empty()) return 0xFF;
    const std::uint8_t b = fifo_.front();
    fifo_.pop_front();
    // All of a block read: the sender's FIFO has drained and it asks for
    // the verdict.
    if (fifo_.empty() && phase_ == Phase::Ack && !halted_) requesting_ = true;
    return b;
  }

  // The receiver went idle in reverse after a handshake: the sender's next step.
  void Advance() {
    ++syncsCompleted;
    if (phase_ == Phase::FirstSync) {
      const std::size_t n = std::min(headerBytesSent, header_.size());
      fifo_.assign(header_.begin(), header_.begin() + static_cast<long>(n));
      // The sender requests the second turnaround straight after the header.
      if (n == header_.size()) requesting_ = true;
      phase_ = Phase::SecondSync;
      return;
    }
    if (phase_ == Phase::SecondSync) {
      phase_ = Phase::Ack;
      block_ = 1;
      attempt_ = 0;
      LoadBlock();
      return;
    }
    if (phase_ == Phase::Ack) {
      if (verdicts.back()) {
        ++block_;
        attempt_ = 0;
      }
      LoadBlock();
    }
  }

  void LoadBlock() {
    const std::size_t offset = static_cast<std::size_t>(block_ - 1) * kFullBlock;
    if (offset >= file_.size()) {
      phase_ = Phase::Done;
      return;
    }
    const std::size_t d = std::min<std::size_t>(kFullBlock, file_.size() - offset);
    Bytes w = WireImage(file_.data() + offset, d, static_cast<std::uint8_t>(0xA0 + block_));
    ++attempt_;
    auto c = corruptAttempts.find(block_);
    // A receiver that keeps refusing an intact block would loop for ever:
    // past the planned attempts and a few more, this end falls silent and
    // the receiver's wait runs out.
    const int planned = c != corruptAttempts.end() ? c->second : 0;
    if (attempt_ > planned + kSpareAttempts) {
      halted_ = true;
      fifo_.clear();
      return;
    }
    if (c != corruptAttempts.end() && attempt_ <= c->second) w[d / 2] ^= 0x10;
    if (block_ == stopInBlock) {
      w.resize(w.size() / 2);
      halted_ = true;
    }
    fifo_.assign(w.begin(), w.end());
    if (w.empty()) requesting_ = !halted_;
  }

  Bytes header_;
  Bytes file_;
  std::deque<std::uint8_t> fifo_;
  bool requesting_ = true;
  bool halted_ = false;
  Phase phase_ = Phase::FirstSync;
  int block_ = 0;
  int attempt_ = 0;
};

// ---------------------------------------------------------------------------
// Takes what a send operation writes: answers each request of the near end,
// drains its FIFO at once, and returns the verdicts of a plan.
class FarReceiver final : public PortAccess {
 public:
  // Faults and variations.
  std::set<int> badAttempts;       // attempt numbers (from 1, over all blocks) answered bad
  int answerRequests = 1 << 30;    // requests answered; later ones are never answered
  int fifoStuckFromTransmission = 0;  // from this transmission on (1 = header), the FIFO never drains
  std::function<void(int ack)> onAck;  // called when ack number `ack` (from 1) is answered

  // What was seen. Transmission 0 is before the first request (must stay
  // empty), 1 the header, then one per block attempt.
  std::vector<Bytes> transmissions{Bytes{}};
  std::vector<bool> usedWords{false};  // per transmission: any word write
  int requests = 0;
  int resets = 0;
  std::uint64_t reads = 0;  // register reads of the near end
  std::uint64_t readsAtFirstReset = 0;

  std::uint8_t ReadByte(std::uint16_t address) override {
    ++reads;
    if (address == kDsr) {
      std::uint8_t v = 0;
      if (answering_) v |= reg::DSR_nFAULT;
      if (verdictGood_) v |= reg::DSR_PERROR;
      return v;
    }
    if (address == kEcr) {
      const bool stuck = fifoStuckFromTransmission != 0 &&
                         static_cast<int>(transmissions.size()) - 1 >= fifoStuckFromTransmission &&
                         !transmissions.back().empty();
      return static_cast<std::uint8_t>(reg::ECR_MODE_ECP | (stuck ? reg::ECR_FULL : reg::ECR_EMPTY));
    }
    return 0xFF;
  }
  std::uint16_t ReadWord(std::uint16_t) override { return 0xFFFF; }
  void WriteByte(std::uint16_t address, std::uint8_t value) override {
    if (address == kFifo) {
      transmissions.back().push_back(value);
      return;
    }
    if (address == kEcr) {
      if (value == reg::kEcrStandardReset && resets++ == 0) readsAtFirstReset = reads;
      return;
    }
    if (address != kDcr) return;
    if ((value & reg::DCR_SELECTIN) == 0) {
      if (answering_) return;
      ++requests;
      if (requests > answerRequests) return;
      // Requests 1 and 2 are the turnarounds, the rest acknowledgements.
      if (requests >= 3) {
        const int ack = requests - 2;
        verdictGood_ = badAttempts.count(ack) == 0;
        if (onAck) onAck(ack);
      } else {
        verdictGood_ = false;
      }
      answering_ = true;
      transmissions.emplace_back();
      usedWords.push_back(false);
    } else {
      answering_ = false;  // the near end went idle; so does this end
    }
  }
  void WriteWord(std::uint16_t address, std::uint16_t value) override {
    if (address != kFifo) return;
    transmissions.back().push_back(static_cast<std::uint8_t>(value & 0xFF));
    transmissions.back().push_back(static_cast<std::uint8_t>(value >> 8));
    usedWords.back() = true;
  }

 private:
  bool answering_ = false;
  bool verdictGood_ = false;
};

}  // namespace morvane::test
