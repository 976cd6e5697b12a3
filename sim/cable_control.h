// Making, inspecting, changing and removing the shared-memory cables that
// join processes (used by morvane-cable, by tests and by benchmarks).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/cable.h"

namespace morvane::sim {

// Environment variable naming the cable namespace, and its default.
inline constexpr const char* kCableNamespaceVariable = "MORVANE_CABLE_NAMESPACE";
inline constexpr const char* kDefaultCableNamespace = "default";

// The namespace from the environment (the default when unset). A variable
// that is set stands as it is, also empty: CheckNamespaceName refuses that
// like any other bad name, so that a mistyped setting never lands a run on
// the default namespace of someone else's work.
std::string CableNamespace();
// Letters, digits, '-', '_' and '.', 1 to 64 of them; a message when not.
std::optional<std::string> CheckNamespaceName(const std::string& name);

// A change of some settings; fields left empty keep their value.
struct CableChange {
  std::optional<std::uint32_t> accessCostNs{};
  std::optional<int> pwordBitsA{};
  std::optional<int> pwordBitsB{};
  std::optional<std::vector<std::uint64_t>> corruptOffsets{};  // offsets from now on
  std::optional<double> corruptRate{};
  std::optional<std::uint64_t> corruptSeed{};
  std::optional<std::uint64_t> cutAfterBytes{};  // from now on
  bool cut = false;
  bool mend = false;  // undoes a cut and a planned cut (applied before cut)
  std::optional<std::string> capturePath{};  // empty string: capture off
  bool resetCounters = false;
};

struct EndStatus {
  bool held = false;  // some process holds the end's lock
  std::int64_t pid = 0;  // the holder's process id (0 when not held or not known)
  std::uint8_t dcr = 0;
  std::uint8_t ecr = 0;  // as the end would read it
  int fifoFill = 0;
  EndCounters counters;
};

struct CableInfo {
  std::string nameSpace;
  std::uint16_t base = 0;
  std::uint32_t layoutVersion = 0;
  CableSettings settings;
  bool cut = false;
  std::uint64_t crossed = 0;  // data bytes that crossed so far, both directions
  EndStatus ends[2];
  bool InUse() const { return ends[0].held || ends[1].held; }
};

// A port base a cable can be made for: its eight registers fit the I/O space.
bool ValidCableBase(std::uint16_t base);

// Each returns false (or nullopt) with a one-line reason in *error.
// Creating fails when the cable exists already.
bool CreateCable(const std::string& nameSpace, std::uint16_t base, const CableSettings& settings,
                 std::string* error);
bool ChangeCable(const std::string& nameSpace, std::uint16_t base, const CableChange& change,
                 std::string* error);
std::optional<CableInfo> ShowCable(const std::string& nameSpace, std::uint16_t base,
                                   std::string* error);
// Processes attached keep their ends until they let go; new ones get a new cable.
// Removes whatever the cable's name names, also a file that is no cable.
bool RemoveCable(const std::string& nameSpace, std::uint16_t base, std::string* error);
// Removes the cable when no process holds it (an end of it, or its making
// lock); Held when one does.
enum class UnusedRemoval { Removed, Held, Failed };
UnusedRemoval RemoveUnusedCable(const std::string& nameSpace, std::uint16_t base, std::string* error);
// The bases of the cables (of this user, or of MORVANE_CABLE_GROUP) named
// in the namespace, in increasing order; empty, with the reason in *error
// when given, when the owner cannot be had.
std::vector<std::uint16_t> ListCables(const std::string& nameSpace, std::string* error = nullptr);
// Whether some process holds the cable: an end of it, or its making lock.
// nullopt with a reason when the name cannot be opened as a regular file.
std::optional<bool> CableInUse(const std::string& nameSpace, std::uint16_t base, std::string* error);

}  // namespace morvane::sim
