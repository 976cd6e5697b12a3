// The cable a benchmark runs on: a namespace of its own (named by the
// benchmark and its process), made the process's, with one cable at the
// benchmarks' port whose two ends move `width`-bit words.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "bench/common/cable_chunks.h"
#include "sim/cable_control.h"
#include "sim/cable.h"

namespace morvane::bench {

// The namespace, or empty with `error` set.
inline std::string MakeBenchCable(const std::string& prefix, std::uint32_t accessNs, int width,
                                  std::string* error) {
  const std::string ns = prefix + "-" + std::to_string(::getpid());
  ::setenv(sim::kCableNamespaceVariable, ns.c_str(), 1);
  sim::CableSettings settings;
  settings.accessCostNs = accessNs;
  settings.pwordBitsA = width;
  settings.pwordBitsB = width;
  if (!sim::CreateCable(ns, kBase, settings, error)) return {};
  return ns;
}

}  // namespace morvane::bench
