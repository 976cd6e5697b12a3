// The texts of morvane-cable.
#pragma once

namespace morvane::cable_tool {

// main writes this with fputs, not printf, so a percent sign in it would stand for itself. The
// exit statuses at its end describe what main and Run return and have to be changed together with
// them.
inline constexpr const char* kUsage =
    "Usage: morvane-cable COMMAND [--port BASE] [--namespace NAME] [OPTIONS]\n"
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
    "Settings (create, set):\n"
    "  --access-ns N        cost of each register access in nanoseconds (default 1000)\n"
    "  --impl-a BITS        implementation (FIFO word width) end A reports in\n"
    "                       configuration register A: 8, 16 or 32 (default 8)\n"
    "  --impl-b BITS        the same for end B (--pword-a, --pword-b: the same)\n"
    "  --corrupt-at N[,N]   damage the data bytes N, ... counted from now (one bit each)\n"
    "  --corrupt-rate R     damage each data byte with probability R (0 to 1)\n"
    "  --seed N             seed of the corruption rate (default 0)\n"
    "  --cut-after N        cut the cable once N more data bytes have crossed\n"
    "  --cut                cut the cable now: lines at rest, no data crosses\n"
    "  --mend               undo a cut or a planned cut (set only)\n"
    "  --capture PATH       append every data-FIFO access of both ends to PATH\n"
    "  --no-capture         stop capturing\n"
    "  --reset-counters     set the ends' counters to 0 (set only)\n"
    "\n"
    "  --help               this text\n"
    "  --version            the program's version\n"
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
