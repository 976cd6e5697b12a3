#include "batch/messages.h"

#include "text/terminal_text.h"

namespace morvane::batch::msg {

std::string DocumentProblem(std::string_view document, std::string_view problem) {
  return "the batch's " + std::string(document) + " is not right: " + EscapeForTerminal(problem);
}

std::string EntryProblem(std::size_t index, std::string_view path, std::string_view problem) {
  return "entry " + std::to_string(index) + " \"" + EscapeForTerminal(path) + "\": " + std::string(problem);
}

std::string TooManyEntries(std::uint64_t count, std::uint64_t limit) {
  return "the batch has " + std::to_string(count) + " entries, more than the " + std::to_string(limit) +
         " this receiver takes";
}

std::string TooLittleSpace(std::uint64_t needed, std::uint64_t available) {
  return "too little free space: the files need " + std::to_string(needed) + " bytes, " +
         std::to_string(available) + " are free";
}

std::string SpaceUnknown(std::string_view reason) {
  return "the free space cannot be read (" + std::string(reason) + ")";
}

}  // namespace morvane::batch::msg
