// Port names as both command-line tools read them.
#include <gtest/gtest.h>

#include <string>

#include "host/port_name.h"
#include "port/base_text.h"

namespace morvane {
namespace {

using Form = PortName::Form;
// Feeds ParsePortName tables of texts and compares what comes back: a name with its fields for
// accepted spellings, the exact error for refused ones. A last test closes the loop by parsing
// what PortBaseText prints. The tests share no state, and each failed check prints the text it was
// given, so a row can be found by its spelling.
constexpr auto kNoBlock = std::nullopt;

// A row fills every field, but the loop compares just those of its form: the 0 base of a kernel
// row and the -1 kernel number of an address row are fillers.
struct Accepted {
  const char* text;
  Form form;
  std::uint16_t base;
  std::optional<std::uint16_t> block;
  int kernel;
};

TEST(PortName, AcceptedForms) {
  // Digits are hexadecimal with or without a mark, so "278" is 278h. FFF8h is accepted beside a
  // block of its own, since FFF8h + 7 = FFFFh still fits.
  const Accepted cases[] = {
      {"378h", Form::Address, 0x378, kNoBlock, -1},
      {"378H", Form::Address, 0x378, kNoBlock, -1},
      {"3bch", Form::Address, 0x3BC, kNoBlock, -1},
      {"278", Form::Address, 0x278, kNoBlock, -1},
      {"0x378", Form::Address, 0x378, kNoBlock, -1},
      {"0X3BC", Form::Address, 0x3BC, kNoBlock, -1},
      {"D010h", Form::Address, 0xD010, kNoBlock, -1},
      {"FBF8h", Form::Address, 0xFBF8, kNoBlock, -1},  // its ECP block ends at FFFFh
      {"D010h,D000h", Form::Address, 0xD010, 0xD000, -1},
      {"0xd010,0xd000", Form::Address, 0xD010, 0xD000, -1},
      {"FFF8h,8h", Form::Address, 0xFFF8, 0x0008, -1},
      {"378h,380h", Form::Address, 0x378, 0x380, -1},  // adjacent, not overlapping
      {"parport0", Form::Kernel, 0, kNoBlock, 0},
      {"parport12", Form::Kernel, 0, kNoBlock, 12},
      {"PARPORT255", Form::Kernel, 0, kNoBlock, 255},
  };
  for (const Accepted& c : cases) {
    const PortNameResult r = ParsePortName(c.text);
    // Must be an ASSERT: the lines below dereference r.name.
    ASSERT_TRUE(r.name) << c.text << ": " << PortNameErrorText(r.error);
    EXPECT_EQ(r.name->form, c.form) << c.text;
    if (c.form == Form::Address) {
      EXPECT_EQ(r.name->base, c.base) << c.text;
      EXPECT_EQ(r.name->ecpBlock, c.block) << c.text;
    } else {
      EXPECT_EQ(r.name->kernelNumber, c.kernel) << c.text;
    }
  }
}

TEST(PortName, RefusedForms) {
  // Two ranges of eight ports overlap if they share one port: 378h to 37Fh meets a block at 37Fh,
  // while 380h is accepted above.
  const std::pair<const char*, PortNameError> cases[] = {
      {"", PortNameError::Empty},
      {" 378", PortNameError::NotANumber},
      {"378 ", PortNameError::NotANumber},
      {"+378", PortNameError::NotANumber},
      {"-378", PortNameError::NotANumber},
      {"0x", PortNameError::NotANumber},
      {"h", PortNameError::NotANumber},
      {"0x378h", PortNameError::NotANumber},
      {"378hh", PortNameError::NotANumber},
      {"1D010h", PortNameError::NotANumber},  // five digits
      {"0x1p-3", PortNameError::NotANumber},
      {"378h,", PortNameError::NotANumber},
      {",778h", PortNameError::NotANumber},
      {"378h,778h,", PortNameError::NotANumber},
      {"\x1b[31m", PortNameError::NotANumber},
      {"0", PortNameError::OutOfRange},
      {"FBF9h", PortNameError::OutOfRange},   // base + 400h + 7 past FFFFh
      {"FFF9h,D000h", PortNameError::OutOfRange},
      {"D010h,FFF9h", PortNameError::OutOfRange},
      {"D010h,0", PortNameError::OutOfRange},
      {"378h,37Fh", PortNameError::Overlapping},
      {"378h,378h", PortNameError::Overlapping},
      {"37Fh,378h", PortNameError::Overlapping},
      {"parport", PortNameError::BadKernelName},
      {"parport256", PortNameError::BadKernelName},
      {"parport-1", PortNameError::BadKernelName},
      {"parport 0", PortNameError::BadKernelName},
      {"parport0x1", PortNameError::BadKernelName},
  };
  for (const auto& [text, error] : cases) {
    const PortNameResult r = ParsePortName(text);
    EXPECT_FALSE(r.name) << '"' << text << '"';
    EXPECT_EQ(r.error, error) << '"' << text << '"';
    EXPECT_FALSE(PortNameErrorText(r.error).empty());
  }
}

TEST(PortName, BaseTextIsWhatTheParserReads) {
  for (std::uint16_t base : {0x278, 0x378, 0x3BC, 0xD010, 0x8, 0xFBF8}) {
    const std::string text = PortBaseText(base);
    const PortNameResult r = ParsePortName(text);
    ASSERT_TRUE(r.name) << text;
    EXPECT_EQ(r.name->base, base) << text;
  }
  // Parsing back would accept other spellings too, such as 0x3bc; these two pin the upper-case
  // digits and the h.
  EXPECT_EQ(PortBaseText(0x3BC), "3BCh");
  EXPECT_EQ(PortBaseText(0xD010), "D010h");
}

}  // namespace
}  // namespace morvane
