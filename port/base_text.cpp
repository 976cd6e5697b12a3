/*
 * Formats port numbers as text; the longest results, FFFFh and FFh, fit the buffers with their
 * terminator.
 */
#include "port/base_text.h"

#include <cstdio>

namespace morvane {

std::string PortBaseText(std::uint16_t base) {
  char text[8];
  std::snprintf(text, sizeof text, "%Xh", static_cast<unsigned>(base));
  return text;
}

std::string RegisterValueText(std::uint8_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02Xh", static_cast<unsigned>(value));
  return text;
}

}  // namespace morvane
