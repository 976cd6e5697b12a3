/*
 * Decides from the arguments and the environment whether the window may open, and words what is
 * said when it may not. DecideStartup judges the arguments first and looks for a display last; it
 * prints nothing itself but returns the texts and the exit status. DisplayUnreachableMessage
 * serves the later case, where that check has passed and the display still cannot be reached.
 */
#include "ui/startup_args.h"

#include <string_view>

#include "text/command_line.h"
#include "text/terminal_text.h"

namespace morvane::ui {
namespace {

constexpr const char* kProgram = "morvane";

// The exit statuses are typed out here, so they must be kept in step with kExitNoDisplay and
// kExitUsageError.
constexpr const char* kUsageText =
    "Usage: morvane [--help | --version]\n"
    "\n"
    "Opens Morvane's window, which copies one file at a time to another PC\n"
    "over an ECP parallel port and cable (or over the simulated cable when no\n"
    "port can be reached). Pick the port on both sides; on one side choose a\n"
    "file and press Send, on the other press Receive, in either order.\n"
    "\n"
    "  --help       this text\n"
    "  --version    the program's version\n"
    "\n"
    "Environment:\n"
    "  DISPLAY, WAYLAND_DISPLAY  the display the window opens on\n"
    "  MORVANE_PORT_ACCESS       \"hardware\" or \"simulated\": forces the port access\n"
    "  MORVANE_CABLE_NAMESPACE   the simulated cables' namespace (default \"default\")\n"
    "\n"
    "Exit status: 0 when the window is closed, 1 without a display, 2 on a\n"
    "usage error or when forced hardware cannot be reached. See morvane(1).\n";

// A variable set to an empty value counts as not set.
bool IsSet(const Environment& environment, const char* name) {
  const char* value = environment(name);
  return value != nullptr && value[0] != '\0';
}

// True when QT_QPA_PLATFORM names only platforms that draw on a display
// server (X11 or Wayland); other platforms (offscreen, vnc, linuxfb, ...)
// need no display, and an unset variable means the platform's default.
bool PlatformNeedsDisplay(const Environment& environment) {
  const char* platform = environment("QT_QPA_PLATFORM");
  if (platform == nullptr || platform[0] == '\0') return true;
  std::string_view rest = platform;
  // One platform that needs no display settles the answer: "xcb;offscreen" passes "xcb", then
  // returns false at "offscreen".
  while (!rest.empty()) {
    const std::size_t end = rest.find(';');
    std::string_view entry = rest.substr(0, end);
    const std::size_t colon = entry.find(':');  // "xcb:option=value"
    entry = entry.substr(0, colon);
    // Empty entries, as in "xcb;;wayland", are passed over. Comparing seven letters lets
    // "wayland-egl" count as Wayland.
    if (!entry.empty() && entry != "xcb" && entry.substr(0, 7) != "wayland") return false;
    // The test for npos has to come first: npos + 1 wraps to 0, which would start the same text
    // again without end.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }
  return true;
}

}  // namespace

StartupDecision DecideStartup(const std::vector<std::string>& args, const Environment& environment) {
  bool help = false, version = false;
  // A bad argument returns at once, so "--help x" gives the usage error and no help.
  for (const std::string& arg : args) {
    if (arg == "--help") {
      help = true;
    } else if (arg == "--version") {
      version = true;
    } else {
      const char* what = !arg.empty() && arg[0] == '-' ? "unknown option" : "unexpected argument";
      return {false, kExitUsageError, "", UsageErrorLines(kProgram, std::string(what) + " '" + EscapeForTerminal(arg) + "'")};
    }
  }
  // Answered before the display check, so both work without a display; with both given, help wins
  // in either order.
  if (help) return {false, 0, kUsageText, ""};
  if (version) return {false, 0, VersionLine(kProgram), ""};
  // One of the two variables is enough. Only their presence is tested, not whether a server
  // answers.
  if (PlatformNeedsDisplay(environment) && !IsSet(environment, "DISPLAY") &&
      !IsSet(environment, "WAYLAND_DISPLAY")) {
    return {false, kExitNoDisplay, "",
            std::string(kProgram) +
                ": no display: neither DISPLAY nor WAYLAND_DISPLAY is set "
                "(run it in a desktop session, or under xvfb-run from the package xvfb)\n"};
  }
  return {true, 0, "", ""};
}

std::string DisplayUnreachableMessage(const Environment& environment) {
  const char* x11 = environment("DISPLAY");
  const char* wayland = environment("WAYLAND_DISPLAY");
  // An unset variable is a null pointer, which must not be made into a string; it is shown as ''.
  return std::string(kProgram) + ": cannot open the window on the display (DISPLAY='" +
         EscapeForTerminal(x11 ? x11 : "") + "', WAYLAND_DISPLAY='" + EscapeForTerminal(wayland ? wayland : "") +
         "'): check that its server runs and lets this user in, or use xvfb-run (package xvfb) for a virtual display\n";
}

}  // namespace morvane::ui
