// A register-level test double of the port space: it records every access in
// order and answers reads from a script. Runs of the same access with the
// same value are kept as one entry with a count, so that a wait of hundreds
// of millions of reads costs no memory.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <ostream>
#include <vector>

#include "port/port_access.h"

namespace morvane::test {

struct PortOp {
  enum class Kind { ReadByte, WriteByte, ReadWord, WriteWord };
  Kind kind;
  std::uint16_t address;
  std::uint16_t value;
  std::uint64_t count = 1;
  bool operator==(const PortOp& o) const {
    return kind == o.kind && address == o.address && value == o.value && count == o.count;
  }
};

inline PortOp Rb(std::uint16_t a, std::uint16_t v, std::uint64_t n = 1) { return {PortOp::Kind::ReadByte, a, v, n}; }
inline PortOp Wb(std::uint16_t a, std::uint16_t v, std::uint64_t n = 1) { return {PortOp::Kind::WriteByte, a, v, n}; }
inline PortOp Rw(std::uint16_t a, std::uint16_t v, std::uint64_t n = 1) { return {PortOp::Kind::ReadWord, a, v, n}; }
inline PortOp Ww(std::uint16_t a, std::uint16_t v, std::uint64_t n = 1) { return {PortOp::Kind::WriteWord, a, v, n}; }

inline std::ostream& operator<<(std::ostream& os, const PortOp& op) {
  static const char* names[] = {"rb", "wb", "rw", "ww"};
  return os << names[static_cast<int>(op.kind)] << "(" << std::hex << op.address << "h, "
            << op.value << "h" << std::dec << (op.count != 1 ? ", x" + std::to_string(op.count) : "")
            << ")";
}

class ScriptedPort final : public PortAccess {
 public:
  // Reads of `address` return these values in turn; once they are used up,
  // the steady value (AnswerAlways), or the reader, or FFh.
  void Answer(std::uint16_t address, std::vector<std::uint16_t> values) {
    auto& q = queued_[address];
    q.insert(q.end(), values.begin(), values.end());
  }
  void AnswerAlways(std::uint16_t address, std::uint16_t value) { steady_[address] = value; }
  // Computes the answer of any read with no queued or steady value.
  std::function<std::uint16_t(std::uint16_t address)> reader;
  // Called after every write (for a far end that reacts to the routine).
  std::function<void(std::uint16_t address, std::uint16_t value)> onWrite;

  std::uint8_t ReadByte(std::uint16_t address) override {
    auto v = static_cast<std::uint8_t>(Next(address) & 0xFF);
    Log({PortOp::Kind::ReadByte, address, v});
    return v;
  }
  void WriteByte(std::uint16_t address, std::uint8_t value) override {
    Log({PortOp::Kind::WriteByte, address, value});
    if (onWrite) onWrite(address, value);
  }
  std::uint16_t ReadWord(std::uint16_t address) override {
    auto v = Next(address);
    Log({PortOp::Kind::ReadWord, address, v});
    return v;
  }
  void WriteWord(std::uint16_t address, std::uint16_t value) override {
    Log({PortOp::Kind::WriteWord, address, value});
    if (onWrite) onWrite(address, value);
  }

  const std::vector<PortOp>& Ops() const { return ops_; }
  std::vector<PortOp> Writes() const {
    std::vector<PortOp> out;
    for (const auto& op : ops_)
      if (op.kind == PortOp::Kind::WriteByte || op.kind == PortOp::Kind::WriteWord) out.push_back(op);
    return out;
  }
  std::uint64_t ReadCount(std::uint16_t address) const {
    std::uint64_t n = 0;
    for (const auto& op : ops_)
      if ((op.kind == PortOp::Kind::ReadByte || op.kind == PortOp::Kind::ReadWord) && op.address == address)
        n += op.count;
    return n;
  }
  void ClearLog() { ops_.clear(); }

 private:
  std::uint16_t Next(std::uint16_t address) {
    auto q = queued_.find(address);
    if (q != queued_.end() && !q->second.empty()) {
      auto v = q->second.front();
      q->second.pop_front();
      return v;
    }
    auto s = steady_.find(address);
    if (s != steady_.end()) return s->second;
    if (reader) return reader(address);
    return 0xFFFF;
  }
  void Log(PortOp op) {
    if (!ops_.empty()) {
      PortOp& last = ops_.back();
      if (last.kind == op.kind && last.address == op.address && last.value == op.value &&
          (op.kind == PortOp::Kind::ReadByte || op.kind == PortOp::Kind::ReadWord)) {
        ++last.count;
        return;
      }
    }
    ops_.push_back(op);
  }

  std::map<std::uint16_t, std::deque<std::uint16_t>> queued_;
  std::map<std::uint16_t, std::uint16_t> steady_;
  std::vector<PortOp> ops_;
};

}  // namespace morvane::test
