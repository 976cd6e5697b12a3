// Text that goes to a terminal: the command-line tools and the simulated
// port echo names and values they were given, and none of it may act on the
// terminal (move the cursor, change colours, retitle the window).
#pragma once

#include <string>
#include <string_view>

namespace morvane {

// `text` (UTF-8) with every control character (C0, DEL, C1) and every byte
// that is not part of valid UTF-8 written as \xNN, so that nothing in it
// acts on a terminal.
std::string EscapeForTerminal(std::string_view text);

}  // namespace morvane
