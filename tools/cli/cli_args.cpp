/*
 * Turns the words of the command line into Arguments or into one error line, and holds the help
 * text. ParseArguments first looks for a request for help or the version, then takes the command
 * word, then sorts the rest into options and operands, and judges the operands last. The helpers
 * return a Problem: empty when all is well, otherwise the message, and the first message ends the
 * parse. The order matters, since the option checks read the command and the operand checks read
 * the flags that options set.
 */
#include "cli_args.h"

#include <optional>
#include <string>
#include <vector>

#include "host/port_name.h"
#include "port/base_text.h"
#include "port/registers.h"
#include "text/terminal_text.h"

namespace morvane::cli {

std::string PortNameText(const PortName& name) {
  // With a kernel number, the base and the ECP block are not looked at.
  if (name.form == PortName::Form::Kernel) return "parport" + std::to_string(name.kernelNumber);
  std::string text = PortBaseText(name.base);
  if (name.ecpBlock) text += "," + PortBaseText(*name.ecpBlock);
  return text;
}

namespace {

using Problem = std::optional<std::string>;

// Looks through the words up to "--", the values of options included, so "send --port --help"
// gives the help and not a port error. The first match decides: "--version --help" gives the
// version.
bool AsksForHelpOrVersion(const std::vector<std::string>& args, Command* command) {
  for (const std::string& a : args) {
    if (a == "--") break;
    if (a == "--help" || a == "-h" || a == "--version") {
      *command = a == "--version" ? Command::Version : Command::Help;
      return true;
    }
  }
  return false;
}

// The command must be the first word: in "--port 378h send" it is "--port" that is refused as an
// unknown command.
Problem TakeCommand(const std::string& word, Command* command) {
  if (word == "send") *command = Command::Send;
  else if (word == "receive") *command = Command::Receive;
  else if (word == "ports") *command = Command::Ports;
  else return "unknown command \"" + EscapeForTerminal(word) + "\" (send, receive or ports)";
  return std::nullopt;
}

// An option that takes a value, with that value.
Problem TakeValue(const std::string& name, const std::string& value, Arguments* a, bool* dirGiven) {
  // TakeOption lets only --port and --dir through to here, so what is not --port is taken for
  // --dir below; a third option with a value needs a branch of its own.
  if (name == "--port") {
    if (a->portGiven) return "--port given twice";
    const PortNameResult port = ParsePortName(value);
    if (!port.name)
      return "the port \"" + EscapeForTerminal(value) + "\" " + std::string(PortNameErrorText(port.error)) + " (" +
             std::string(kPortNameForms) + ")";
    a->port = *port.name;
    a->portGiven = true;
    return std::nullopt;
  }
  if (a->command != Command::Receive) return "--dir belongs to receive; send takes the file's own directory";
  if (*dirGiven) return "--dir given twice";
  // An empty directory stands for the current one in Arguments, so "--dir=" is refused and not
  // quietly taken for that.
  if (value.empty()) return "--dir needs a directory";
  *dirGiven = true;
  a->directory = value;
  return std::nullopt;
}

// The option args[*i] (its value from args[*i + 1] when it has none of its
// own, *i then moved past it).
Problem TakeOption(const std::vector<std::string>& args, std::size_t* i, Arguments* a, bool* dirGiven) {
  const std::string& word = args[*i];
  std::string name = word, value;
  bool hasValue = false;
  // Only a word that starts with "--" is split, and at its first '=': "--dir=a=b" gives the name
  // "--dir" and the value "a=b".
  if (const auto eq = word.find('='); word.rfind("--", 0) == 0 && eq != std::string::npos) {
    name = word.substr(0, eq);
    value = word.substr(eq + 1);
    hasValue = true;
  }
  // "--single=yes" has a value, so it passes by here and ends as an unknown option.
  if (name == "--single" && !hasValue) {
    a->single = true;
    return std::nullopt;
  }
  if (name == "--checksum" && !hasValue) {
    if (a->command != Command::Send) return "--checksum belongs to send; the receiver follows the sender's manifest";
    a->checksum = true;
    return std::nullopt;
  }
  if (name != "--port" && name != "--dir") return "unknown option \"" + EscapeForTerminal(name) + "\"";
  if (!hasValue) {
    if (*i + 1 >= args.size()) return "option " + name + " needs a value";
    // The next word is the value whatever it looks like. Moving *i moves the loop in
    // ParseArguments, which would otherwise take the value for an operand or an option as well.
    value = args[++*i];
  }
  return TakeValue(name, value, a, dirGiven);
}

// What the command does with its operands.
Problem TakeOperands(const std::vector<std::string>& operands, Arguments* a) {
  if (a->command == Command::Send) {
    if (operands.empty()) return "send needs the FILE to send";
    if (operands.size() > 1 && a->single) return "send --single takes one FILE, not " + std::to_string(operands.size());
    if (a->checksum && a->single) return "--checksum belongs to a batch, --single to one file";
    // A single transfer reads file and a batch reads files; both are set, because the choice
    // between the two can depend on what the path turns out to be.
    a->file = operands[0];
    a->files = operands;
  } else if (a->command == Command::Ports) {
    if (!operands.empty()) return "ports takes no operand: \"" + EscapeForTerminal(operands[0]) + "\"";
  } else if (!operands.empty()) {
    return "receive takes no FILE (the name comes from the sender): \"" + EscapeForTerminal(operands[0]) + "\"";
  }
  return std::nullopt;
}

}  // namespace

ParseResult ParseArguments(const std::vector<std::string>& args) {
  ParseResult r;
  // r.ok stays false on this way out; it is set only where a parse succeeds.
  const auto failed = [&r](std::string error) {
    r.error = std::move(error);
    return r;
  };
  if (args.empty()) return failed("no command given (send, receive or ports)");
  // This comes before the command check, as "--help" alone is no command word.
  if (AsksForHelpOrVersion(args, &r.arguments.command)) {
    r.ok = true;
    return r;
  }
  if (Problem p = TakeCommand(args[0], &r.arguments.command)) return failed(*p);

  std::vector<std::string> operands;
  bool optionsEnded = false, dirGiven = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" and an empty word are operands. After "--" so is everything else, "-x" and a
    // second "--" included.
    if (optionsEnded || a.size() < 2 || a[0] != '-') {
      operands.push_back(a);
    } else if (a == "--") {
      optionsEnded = true;
    } else if (Problem p = TakeOption(args, &i, &r.arguments, &dirGiven)) {
      return failed(*p);
    }
  }
  // Only now are all the options known: "send a b --single" is refused although --single comes
  // after the files.
  if (Problem p = TakeOperands(operands, &r.arguments)) return failed(*p);
  r.ok = true;
  return r;
}

// The defaults, option rules and exit statuses told here are written out by hand and must change
// together with the code that sets them: 378h with Arguments, 130 (128 + 2 for SIGINT) with
// closing_lines.cpp. The further synopsis lines are indented by 7, the length of "Usage: ".
std::string UsageText(const std::string& programName) {
  return "Usage: " + programName + " send [--port PORT] [--single | --checksum] PATH...\n"
         "       " + programName + " receive [--port PORT] [--dir DIR] [--single]\n"
         "       " + programName + " ports [--port PORT]\n"
         "       " + programName + " --help | --version\n"
         "\n"
         "Sends or receives one file over the ECP parallel port (the simulated\n"
         "cable when no port can be reached). Press the other side's button, or\n"
         "start the other side's command, in either order.\n"
         "\n"
         "  send FILE    sends FILE under its own name (without its directory)\n"
         "  send PATH... several files, or a directory with everything in it:\n"
         "               a batch, verified end to end by SHA-256; damaged files\n"
         "               are sent again, what the receiver already has (the same\n"
         "               size and time) is not sent, and a file cut off goes on\n"
         "               from where it was (run the same command again to resume)\n"
         "  receive      receives one file, or a batch, into DIR (default: the\n"
         "               current directory) under the names the sender gives\n"
         "  ports        lists the machine's parallel ports, one a line: name, base,\n"
         "               ECP block, I/O ranges, the kernel's modes, owner, whether\n"
         "               this process may reach it (and why not), what its ECR reads\n"
         "  --port PORT  the port: 278h, 378h (default) or 3BCh; also another base\n"
         "               (D010h, ECP block at base + 400h), a base with its ECP\n"
         "               block (D010h,D000h), or parportN\n"
         "  --dir DIR    receive: the directory the file goes into (made when missing)\n"
         "  --single     one file as one transfer, as another program sends and\n"
         "               receives it: no batch\n"
         "  --checksum   send: a file the receiver has counts as there only when its\n"
         "               content is the same (both sides read every file first)\n"
         "  --help       this text\n"
         "  --version    the program's version\n"
         "\n"
         "Each status text goes to standard output on its own line, with the\n"
         "transfer's figures. When standard error is a terminal, it also shows\n"
         "what the command waits for and for how long at most, then a progress\n"
         "bar with the bytes, the rate and the time left. After a good transfer\n"
         "each side prints \"sha256:\" and the digest of the bytes it sent or\n"
         "stored; compare the two lines. After a failed receive a \"Kept:\" line\n"
         "says what was kept: the file of that name is left as it was, the whole\n"
         "blocks that arrived are in NAME.part.\n"
         "\n"
         "A batch prints one summary on each side, the same on both: the files\n"
         "copied, those already there, each file that failed and each entry that\n"
         "was skipped or renamed, with its reason. Ctrl-C on either side ends both.\n"
         "\n"
         "Ctrl-C (SIGINT), SIGTERM and SIGHUP end a transfer like a time-out and\n"
         "print \"interrupted\". Exit status: 0 after \"Data transmitted\" or\n"
         "\"Data received\" (a batch: every file in place with its digest), 130, 143 or 129 after one of those signals, 1 after\n"
         "any other outcome, 2 on a usage error. ports: 0 when at least one ECP\n"
         "port may be used, 1 when none.\n";
}

}  // namespace morvane::cli
