// What a name received from the peer may be, and how it is shown.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// The characters after the last "\", "/" or ":"; the whole name when it
// holds none of them.
std::string_view FinalComponent(std::string_view name);

// Why a received name (Windows-1252 bytes, whole as received) cannot name a
// file in the current directory, or nullopt when it can. Only its final
// component counts: a byte 00h..1Fh or 7Fh in it, a byte that Windows-1252
// leaves undefined, an empty one, or one of "." or "..".
std::optional<std::string_view> ReceivedNameProblem(std::string_view name);

// A received name as UTF-8 for display: every byte 00h..1Fh, 7Fh and every
// undefined byte written as \xNN, so nothing of it acts on a terminal or a
// label.
std::string DisplayName(std::string_view name);

}  // namespace morvane
