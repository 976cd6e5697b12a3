// A fresh state, a recording display and a temporary current directory for
// each test of the operations.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "far_end.h"
#include "port/display.h"
#include "port/state.h"

namespace morvane::test {

// Surrounds an operation test with process-wide setup that has to be undone: SetUp resets State,
// attaches the display and moves into the new directory, and TearDown closes the transfer file,
// moves back and deletes. Renew runs the two in reverse order, so that one test can go through a
// table of cases. Pattern makes repeatable file content, while Entries, StatusTexts and
// ShownAndRefreshed let a test judge an operation by its traces on disk and in the recorded
// events.
inline Bytes Pattern(std::size_t n, unsigned seed = 1) {
  Bytes b(n);
  std::uint32_t x = seed * 2654435761u + 12345;
  for (auto& v : b) {
    x = x * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator repeat after a short period.
    v = static_cast<std::uint8_t>(x >> 24);
  }
  return b;
}

inline void WriteFile(const std::string& path, const Bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

inline bool ReadFileBytes(const std::string& path, Bytes* data) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  data->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// lstat does not follow links, so a dangling link counts as existing.
inline bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

class OperationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetStateForTest();
    display_ = std::make_unique<HeadlessDisplay>();
    display_->Attach();
    char dir[] = "/tmp/morvane-op-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
    char here[4096];
    ASSERT_NE(::getcwd(here, sizeof here), nullptr);
    previous_ = here;
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
  }
  void TearDown() override {
    // The descriptor number is read from State, so this comes before the reset.
    if (State.TransferFile >= 0) ::close(State.TransferFile);
    ResetStateForTest();
    // Leaving comes before deleting: in a removed directory the getcwd of the next SetUp would
    // fail.
    if (::chdir(previous_.c_str()) != 0) ADD_FAILURE() << "cannot return to " << previous_;
    // A test may have taken permissions away, and rm needs them on directories. The chmod may fail
    // unnoticed; the status is that of rm.
    const std::string rm = "chmod -R u+rwx '" + dir_ + "' 2>/dev/null; rm -rf '" + dir_ + "'";
    if (std::system(rm.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir_;
  }

  // A fresh start inside one test, for a table of cases.
  void Renew() {
    TearDown();
    SetUp();
  }

  // The names of the entries of the current directory.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    const std::string list = "ls -A '" + dir_ + "'";
    FILE* p = ::popen(list.c_str(), "r");
    char line[4096];
    while (p && std::fgets(line, sizeof line, p)) {
      std::string s = line;
      if (!s.empty() && s.back() == '\n') s.pop_back();
      names.push_back(s);
    }
    if (p) ::pclose(p);
    return names;
  }

  // Texts Label12 was given, in order.
  std::vector<std::string> StatusTexts() const {
    std::vector<std::string> texts;
    for (const auto& e : display_->Events())
      if (e.kind == DisplayEvent::Kind::SetText && e.target == "Label12" && !e.text.empty())
        texts.push_back(e.text);
    return texts;
  }

  // True when `text` went into Label12 and was refreshed right after.
  bool ShownAndRefreshed(const std::string& text) const {
    const auto& ev = display_->Events();
    // Written as i + 1 < size because size() - 1 would wrap around on an empty list.
    for (std::size_t i = 0; i + 1 < ev.size(); ++i)
      if (ev[i].kind == DisplayEvent::Kind::SetText && ev[i].target == "Label12" && ev[i].text == text &&
          ev[i + 1].kind == DisplayEvent::Kind::Refresh && ev[i + 1].target == "Label12")
        return true;
    return false;
  }

  HeadlessDisplay& Display() const { return *display_; }

  std::unique_ptr<HeadlessDisplay> display_;
  std::string dir_;
  std::string previous_;
};

}  // namespace morvane::test
