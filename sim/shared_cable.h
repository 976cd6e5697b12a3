// A cable living in a shared-memory file, one per port base and namespace:
// opening or creating it, and the kernel locks that assign its ends.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "sim/cable.h"
#include "sim/cable_memory.h"

namespace morvane::sim {

class SharedCable {
 public:
  enum class Open { Existing, CreateIfMissing, CreateNew };

  // nullptr with a one-line reason in *error when it cannot be had.
  static std::unique_ptr<SharedCable> Attach(const std::string& nameSpace, std::uint16_t base,
                                             Open how, const CableSettings& settingsIfCreated,
                                             std::string* error);
  // The shared-memory object's name ("/morvane-cable.NAMESPACE.378").
  static std::string ObjectName(const std::string& nameSpace, std::uint16_t base);
  static bool Exists(const std::string& nameSpace, std::uint16_t base);
  static bool Remove(const std::string& nameSpace, std::uint16_t base, std::string* error);

  ~SharedCable();
  SharedCable(const SharedCable&) = delete;
  SharedCable& operator=(const SharedCable&) = delete;

  CableMemory& Memory() { return *memory_; }
  std::uint16_t Base() const { return base_; }

  // Takes end A if no one holds it, else end B, else nothing. The end stays
  // taken until ReleaseEnd, the destruction of this object or the end of the
  // process, whichever comes first.
  std::optional<End> TakeFreeEnd();
  void ReleaseEnd(End end);
  // True when some other holder (another process, or another SharedCable of
  // this one) holds the end's lock.
  bool HeldElsewhere(End end) const;

 private:
  SharedCable(int fd, CableMemory* memory, std::uint16_t base)
      : fd_(fd), memory_(memory), base_(base) {}
  int fd_;
  CableMemory* memory_;
  std::uint16_t base_;
};

}  // namespace morvane::sim
