#include "cli_args.h"

#include "host/port_name.h"
#include "port/base_text.h"
#include "port/registers.h"
#include "text/terminal_text.h"

namespace morvane::cli {

std::string PortNameText(const PortName& name) {
  if (name.form == PortName::Form::Kernel) return "parport" + std::to_string(name.kernelNumber);
  std::string text = PortBaseText(name.base);
  if (name.ecpBlock) text += "," + PortBaseText(*name.ecpBlock);
  return text;
}

ParseResult ParseArguments(const std::vector<std::string>& args) {
  ParseResult r;
  auto fail = [&](std::string error) {
    r.ok = false;
    r.error = std::move(error);
    return r;
  };
  if (args.empty()) return fail("no command given (send, receive or ports)");

  for (const std::string& a : args) {
    if (a == "--") break;
    if (a == "--help" || a == "-h" || a == "--version") {
      r.ok = true;
      r.arguments.command = a == "--version" ? Command::Version : Command::Help;
      return r;
    }
  }

  const std::string& command = args[0];
  if (command == "send") r.arguments.command = Command::Send;
  else if (command == "receive") r.arguments.command = Command::Receive;
  else if (command == "ports") r.arguments.command = Command::Ports;
  else return fail("unknown command \"" + EscapeForTerminal(command) + "\" (send, receive or ports)");
  const bool sending = r.arguments.command == Command::Send;

  std::vector<std::string> operands;
  bool optionsEnded = false;
  bool portGiven = false;
  bool dirGiven = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (optionsEnded || a.size() < 2 || a[0] != '-') {
      operands.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    std::string name = a;
    std::string value;
    bool hasValue = false;
    if (const auto eq = a.find('='); a.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = a.substr(0, eq);
      value = a.substr(eq + 1);
      hasValue = true;
    }
    if (name == "--single" && !hasValue) {
      r.arguments.single = true;
      continue;
    }
    if (name == "--checksum" && !hasValue) {
      if (!sending) return fail("--checksum belongs to send; the receiver follows the sender's manifest");
      r.arguments.checksum = true;
      continue;
    }
    if (name != "--port" && name != "--dir") return fail("unknown option \"" + EscapeForTerminal(name) + "\"");
    if (!hasValue) {
      if (i + 1 >= args.size()) return fail("option " + name + " needs a value");
      value = args[++i];
    }
    if (name == "--port") {
      if (portGiven) return fail("--port given twice");
      portGiven = true;
      const PortNameResult port = ParsePortName(value);
      if (!port.name)
        return fail("the port \"" + EscapeForTerminal(value) + "\" " + std::string(PortNameErrorText(port.error)) + " (" +
                    std::string(kPortNameForms) + ")");
      r.arguments.port = *port.name;
      r.arguments.portGiven = true;
    } else {
      if (r.arguments.command != Command::Receive)
        return fail("--dir belongs to receive; send takes the file's own directory");
      if (dirGiven) return fail("--dir given twice");
      if (value.empty()) return fail("--dir needs a directory");
      dirGiven = true;
      r.arguments.directory = value;
    }
  }

  if (sending) {
    if (operands.empty()) return fail("send needs the FILE to send");
    if (operands.size() > 1 && r.arguments.single)
      return fail("send --single takes one FILE, not " + std::to_string(operands.size()));
    if (r.arguments.checksum && r.arguments.single) return fail("--checksum belongs to a batch, --single to one file");
    r.arguments.file = operands[0];
    r.arguments.files = operands;
  } else if (r.arguments.command == Command::Ports) {
    if (!operands.empty()) return fail("ports takes no operand: \"" + EscapeForTerminal(operands[0]) + "\"");
  } else if (!operands.empty()) {
    return fail("receive takes no FILE (the name comes from the sender): \"" + EscapeForTerminal(operands[0]) + "\"");
  }
  r.ok = true;
  return r;
}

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
