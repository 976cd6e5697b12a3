/*
 * Splits, judges and renders a peer's file name held as Windows-1252 bytes. The verdict looks only
 * at what follows the last separator, while the display form keeps the whole name, and both apply
 * the same two byte tests.
 */
#include "name_check.h"

#include <cstdint>
#include <cstdio>

#include "codepage.h"
#include "messages.h"

namespace morvane {
namespace {

bool IsControlByte(std::uint8_t byte) { return byte < 0x20 || byte == 0x7F; }

}  // namespace

std::string_view FinalComponent(std::string_view name) {
  const std::size_t cut = name.find_last_of("\\/:");
  // A trailing separator leaves an empty view, which ReceivedNameProblem refuses: "dir/" gives "",
  // "C:\a.txt" gives "a.txt".
  return cut == std::string_view::npos ? name : name.substr(cut + 1);
}

std::optional<std::string_view> ReceivedNameProblem(std::string_view name) {
  // The directory parts are thrown away: only what names the file counts.
  const std::string_view final = FinalComponent(name);
  for (char c : final) {
    const auto byte = static_cast<std::uint8_t>(c);
    if (IsControlByte(byte)) return msg::ReasonControlByte;
    if (!IsDefinedInWindows1252(byte)) return msg::ReasonUndefinedByte;
  }
  if (final.empty()) return msg::ReasonNoFinalComponent;
  if (final == "." || final == "..") return msg::ReasonDotName;
  return std::nullopt;
}

std::string DisplayName(std::string_view name) {
  std::string out;
  std::size_t runStart = 0;
  // One step past the end flushes the last run; the zero used there is never escaped. Bytes 41h
  // 07h 42h give "A", "\x07", "B".
  for (std::size_t i = 0; i <= name.size(); ++i) {
    const bool end = i == name.size();
    const auto byte = end ? std::uint8_t{0} : static_cast<std::uint8_t>(name[i]);
    if (end || IsControlByte(byte) || !IsDefinedInWindows1252(byte)) {
      out += Windows1252ToUtf8(name.substr(runStart, i - runStart));
      if (!end) {
        // Four characters and the terminating null.
        char escape[5];
        std::snprintf(escape, sizeof escape, "\\x%02X", byte);
        out += escape;
      }
      runStart = i + 1;
    }
  }
  return out;
}

}  // namespace morvane
