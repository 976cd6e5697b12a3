// The rate texts, the Windows-1252 name conversion and the received-name
// checks.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "transfer/codepage.h"
#include "transfer/name_check.h"
#include "transfer/rate_text.h"

namespace morvane {
namespace {

// ---- Rate texts ------------------------------------------------------------

struct RateCase {
  double value;
  const char* fileRate;   // precision 5
  const char* blockRate;  // precision 6
};

TEST(RateText, ExampleTable) {
  const RateCase cases[] = {
      {0, "0.00", "0.00"},
      {0.006, "0.01", "0.01"},
      {7.125, "7.13", "7.13"},
      {1234.567, "1234.60", "1234.57"},
      {12345.678, "12346.00", "12345.70"},
      {99999.996, "1E5", "100000.00"},
      {123456.7, "1.2346E5", "123457.00"},
      {1234567.8, "1.2346E6", "1.23457E6"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RateText(c.value, FileRatePrecision, "."), c.fileRate) << c.value;
    EXPECT_EQ(RateText(c.value, BlockRatePrecision, "."), c.blockRate) << c.value;
  }
}

TEST(RateText, RoundingEdges) {
  const struct {
    double value;
    int precision;
    const char* text;
  } cases[] = {
      {0.004999, 5, "0.00"},      // below 0.005 is 0
      {0.005, 5, "0.01"},         // half up
      {0.0001, 6, "0.00"},
      {9.995, 5, "10.00"},        // carry into a new digit
      {999.995, 5, "1000.00"},
      {99999.5, 5, "1E5"},        // carry past the precision
      {99999.49, 5, "99999.00"},
      {1.005, 5, "1.01"},         // rounds as written, not as stored in binary
      {126.0, 5, "126.00"},       // 64512 bytes in half a second
      {1e15, 5, "1E15"},
      {-7.125, 5, "-7.13"},
      {-0.001, 5, "0.00"},        // no minus sign on zero
      {120000, 5, "1.2E5"},       // trailing zeros dropped in scientific form
  };
  for (const auto& c : cases) EXPECT_EQ(RateText(c.value, c.precision, "."), c.text) << c.value;
}

TEST(RateText, SeparatorIsUsedInBothForms) {
  EXPECT_EQ(RateText(7.125, 5, ","), "7,13");
  EXPECT_EQ(RateText(123456.7, 5, ","), "1,2346E5");
  EXPECT_EQ(RateText(0, 6, ","), "0,00");
}

TEST(RateText, NotANumberAndInfinity) {
  EXPECT_EQ(RateText(1.0 / 0.0, 5, "."), "INF");
  EXPECT_EQ(RateText(-1.0 / 0.0, 5, "."), "-INF");
  EXPECT_EQ(RateText(0.0 / 0.0, 5, "."), "NAN");
}

// The separator comes from the process's locale, which a window may set.
TEST(RateText, TakesTheSeparatorOfTheCurrentLocale) {
  char dir[] = "/tmp/morvane-locale-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string make = std::string("localedef -i de_DE -f UTF-8 ") + dir +
                           "/de_DE.UTF-8 >/dev/null 2>&1";
  if (std::system(make.c_str()) != 0) GTEST_SKIP() << "localedef cannot build de_DE.UTF-8 here";
  setenv("LOCPATH", dir, 1);
  ASSERT_NE(std::setlocale(LC_NUMERIC, "de_DE.UTF-8"), nullptr);
  EXPECT_EQ(LocaleDecimalPoint(), ",");
  EXPECT_EQ(RateText(1234.567, BlockRatePrecision), "1234,57");
  std::setlocale(LC_NUMERIC, "C");
  unsetenv("LOCPATH");
  EXPECT_EQ(RateText(1234.567, BlockRatePrecision), "1234.57");
  std::system((std::string("rm -rf ") + dir).c_str());
}

TEST(RateText, KibibytesPerSecond) {
  EXPECT_DOUBLE_EQ(RatePerSecondKiB(64512, 500), 126.0);
  EXPECT_EQ(RatePerSecondKiB(64512, 0), 0);   // equal stamps
  EXPECT_EQ(RatePerSecondKiB(64512, -3), 0);  // never a negative rate
}

// ---- Windows-1252 ----------------------------------------------------------

TEST(CodePage, EveryDefinedByteRoundTrips) {
  int undefined = 0;
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<std::uint8_t>(b);
    if (!IsDefinedInWindows1252(byte)) {
      ++undefined;
      continue;
    }
    const std::string one(1, static_cast<char>(byte));
    const auto back = Utf8ToWindows1252(Windows1252ToUtf8(one));
    ASSERT_TRUE(back.has_value()) << b;
    EXPECT_EQ(*back, one) << b;
  }
  EXPECT_EQ(undefined, 5);
  for (int b : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) EXPECT_FALSE(IsDefinedInWindows1252(b)) << b;
}

TEST(CodePage, KnownCharacters) {
  EXPECT_EQ(Utf8ToWindows1252("\u20AC"), std::string("\x80"));           // euro sign
  EXPECT_EQ(Utf8ToWindows1252("Gr\u00FC\u00DFe.txt"), std::string("Gr\xFC\xDF" "e.txt"));
  EXPECT_EQ(Utf8ToWindows1252("\u0178"), std::string("\x9F"));           // Y with diaeresis
  EXPECT_EQ(Windows1252ToUtf8("\x93x\x94"), "\u201Cx\u201D");
  EXPECT_EQ(Windows1252ToUtf8("\x81"), "\uFFFD");
}

TEST(CodePage, RefusesWhatCannotBeRepresented) {
  const char* cases[] = {
      "\u0100",           // Latin Extended-A, not in the code page
      "\u4E2D.txt",       // CJK
      "a\U0001F600",      // outside the BMP
      "\xC2\x81",         // U+0081: the code page's own 81h is undefined
      "\xFF",             // not UTF-8
      "\xC0\xAF",         // overlong "/"
      "\xED\xA0\x80",     // a surrogate
      "abc\xE2\x82",      // cut in the middle of a sequence
  };
  for (const char* c : cases) EXPECT_FALSE(Utf8ToWindows1252(c).has_value()) << c;
}

// ---- Received names --------------------------------------------------------

TEST(ReceivedName, FinalComponent) {
  const struct {
    const char* name;
    const char* final;
  } cases[] = {
      {"a.txt", "a.txt"},          {"C:\\dir\\a.txt", "a.txt"}, {"/etc/passwd", "passwd"},
      {"d:a.txt", "a.txt"},        {"a/b\\c:d", "d"},           {"dir/", ""},
      {"", ""},                    {"..\\..\\x", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(FinalComponent(c.name), c.final) << c.name;
}

TEST(ReceivedName, AcceptedAndRefused) {
  const struct {
    std::string name;
    bool accepted;
  } cases[] = {
      {"a.txt", true},
      {"C:\\windows\\report.doc", true},
      {"..\\..\\evil", true},            // lands as "evil" in the current directory
      {"\xC4rger.txt", true},            // Windows-1252 letters
      {"...", true},
      {"", false},
      {"dir\\", false},
      {"c:", false},
      {".", false},
      {"..", false},
      {"a/..", false},
      {"x\\.", false},
      {std::string("a\0b", 3), false},
      {"tab\there", false},
      {"line\n", false},
      {"del\x7F", false},
      {"\x1F", false},
      {"bad\x81", false},
      {"bad\x9D", false},
      // Only the final component counts: the parts thrown away may hold anything.
      {"ctl\x1B[2J/ok.txt", true},
      {"bad\x81:\x7F\\ok.txt", true},
      {"ok/ctl\x1B[2J", false},
      {"ok\\bad\x8F", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(!ReceivedNameProblem(c.name).has_value(), c.accepted) << DisplayName(c.name);
}

TEST(ReceivedName, DisplayEscapesControlAndUndefinedBytes) {
  EXPECT_EQ(DisplayName(std::string("a\0b", 3)), "a\\x00b");
  EXPECT_EQ(DisplayName("\x1B[31m\x81\xE4"), "\\x1B[31m\\x81\u00E4");
  EXPECT_EQ(DisplayName("plain.txt"), "plain.txt");
}

}  // namespace
}  // namespace morvane
