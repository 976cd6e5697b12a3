// The texts of morvane-cable.
#pragma once

namespace morvane::cable_tool {

// The usage text (--help), which UsageText() (usage.h) puts together: these
// parts of it, with the options named in the option table (options.cpp)
// between them.
// Before the options of the synopsis.
inline constexpr const char* kUsageStart = "Usage: morvane-cable COMMAND";
// After them, up to the settings' lines.
inline constexpr const char* kUsageAbout =
    " [OPTIONS]\n"
    "       morvane-cable --help | --version\n"
    "\n"
    "Makes, shows, changes and removes the simulated parallel cables that join\n"
    "two Morvane processes on this machine. A cable belongs to a port base and a\n"
    "namespace (MORVANE_CABLE_NAMESPACE, or --namespace; default \"default\").\n"
    "\n"
    "Commands:\n"
    "  create   make the cable with the settings given (fails if it exists)\n"
    "  show     print the cable's settings, ends and counters (--all: every cable)\n"
    "  set      change settings of an existing cable, also while it is in use\n"
    "  remove   remove the cable (--all: every cable of the namespace; --unused:\n"
    "           those of them that no process holds, or the one of --port)\n"
    "\n"
    "Settings (create, set):\n";
// After the lines of --help and --version.
inline constexpr const char* kUsageRules =
    "\n"
    "--help and --version are answered wherever they stand. Any other option\n"
    "is given once at most; --cut and --mend, --cut and --cut-after, --capture\n"
    "and --no-capture, --all and --unused, --all and --port contradict.\n"
    "\n"
    "Exit status: 0 done, 1 failed, 2 usage error.\n";

// Goes into the usage errors and the version line. kUsage and kFailed spell the name out
// themselves, so a new name has to be entered there too.
inline constexpr const char* kProgramName = "morvane-cable";
// A printf format whose four strings are, in order, the verb, the port or the word "cables", the
// namespace and the reason. A failed show starts with "morvane-cable: show 378h in namespace
// default:". The callers rely on this order.
inline constexpr const char* kFailed = "morvane-cable: %s %s in namespace %s: %s\n";
// Takes the namespace. It is printed to standard output, since an empty namespace exits with 0.
inline constexpr const char* kNoCables = "no cables in namespace %s\n";
// remove --unused, one line per cable.
inline constexpr const char* kRemovedUnused = "%s: removed (no process held it)\n";
// Takes the port text, as in "378h: kept (in use)". A kept cable does not count as a failure.
inline constexpr const char* kKeptInUse = "%s: kept (in use)\n";

}  // namespace morvane::cable_tool
