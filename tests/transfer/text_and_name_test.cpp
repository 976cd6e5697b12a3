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

// 80h-9Fh as the code page's published table has them, written out here
// (nullptr: undefined), both ways; A0h-FFh are U+00A0-U+00FF.
TEST(CodePage, TheTableFrom80hTo9FhBothWays) {
  const struct {
    int byte;
    const char* utf8;
  } table[] = {
      {0x80, "\u20AC"},
      {0x81, nullptr},
      {0x82, "\u201A"},
      {0x83, "\u0192"},
      {0x84, "\u201E"},
      {0x85, "\u2026"},
      {0x86, "\u2020"},
      {0x87, "\u2021"},
      {0x88, "\u02C6"},
      {0x89, "\u2030"},
      {0x8A, "\u0160"},
      {0x8B, "\u2039"},
      {0x8C, "\u0152"},
      {0x8D, nullptr},
      {0x8E, "\u017D"},
      {0x8F, nullptr},
      {0x90, nullptr},
      {0x91, "\u2018"},
      {0x92, "\u2019"},
      {0x93, "\u201C"},
      {0x94, "\u201D"},
      {0x95, "\u2022"},
      {0x96, "\u2013"},
      {0x97, "\u2014"},
      {0x98, "\u02DC"},
      {0x99, "\u2122"},
      {0x9A, "\u0161"},
      {0x9B, "\u203A"},
      {0x9C, "\u0153"},
      {0x9D, nullptr},
      {0x9E, "\u017E"},
      {0x9F, "\u0178"},
  };
  for (const auto& row : table) {
    const std::string byte(1, static_cast<char>(row.byte));
    SCOPED_TRACE(row.byte);
    if (row.utf8 == nullptr) {
      EXPECT_FALSE(IsDefinedInWindows1252(static_cast<std::uint8_t>(row.byte)));
      EXPECT_EQ(Windows1252ToUtf8(byte), "\uFFFD");
      // Nor does the C1 control of the same number stand for it.
      const std::string c1{'\xC2', static_cast<char>(row.byte)};
      EXPECT_FALSE(Utf8ToWindows1252(c1).has_value());
      continue;
    }
    EXPECT_TRUE(IsDefinedInWindows1252(static_cast<std::uint8_t>(row.byte)));
    EXPECT_EQ(Windows1252ToUtf8(byte), row.utf8);
    EXPECT_EQ(Utf8ToWindows1252(row.utf8), byte);
  }
  for (int b = 0xA0; b <= 0xFF; ++b) {
    const std::string byte(1, static_cast<char>(b)), utf8{static_cast<char>(0xC0 | (b >> 6)), static_cast<char>(0x80 | (b & 0x3F))};
    EXPECT_EQ(Windows1252ToUtf8(byte), utf8) << b;
    EXPECT_EQ(Utf8ToWindows1252(utf8), byte) << b;
  }
  EXPECT_EQ(Utf8ToWindows1252("Gr\u00FC\u00DFe.txt"), std::string("Gr\xFC\xDF" "e.txt"));
  EXPECT_EQ(Windows1252ToUtf8("\x93x\x94"), "\u201Cx\u201D");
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
