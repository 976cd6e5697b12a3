#include "sim/cable_control.h"

#include <cstdlib>

#include "sim/messages.h"

namespace morvane::sim {

std::string CableNamespace() {
  const char* v = std::getenv(kCableNamespaceVariable);
  return v && *v ? v : kDefaultCableNamespace;
}

std::optional<std::string> CheckNamespaceName(const std::string& name) {
  if (name.empty() || name.size() > 64) return kBadNamespace;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
          c == '-' || c == '_' || c == '.'))
      return kBadNamespace;
  return std::nullopt;
}

bool CreateCable(const std::string&, std::uint16_t, const CableSettings&, std::string* error) {
  *error = "not yet";
  return false;
}
bool ChangeCable(const std::string&, std::uint16_t, const CableChange&, std::string* error) {
  *error = "not yet";
  return false;
}
std::optional<CableInfo> ShowCable(const std::string&, std::uint16_t, std::string* error) {
  *error = "not yet";
  return std::nullopt;
}
bool RemoveCable(const std::string&, std::uint16_t, std::string* error) {
  *error = "not yet";
  return false;
}
std::vector<std::uint16_t> ListCables(const std::string&) { return {}; }

}  // namespace morvane::sim
