#include "platform/text/code_pages.h"

#include <gtest/gtest.h>

namespace zelfw {
namespace {

// Writing to 1252 takes Windows' best fit from the vendor's table where the
// code page lacks a character; exact characters never go through it.
TEST(CodePagesTest, Windows1252WritesBestFit) {
  const struct {
    char32_t cp;
    uint8_t byte;
  } cases[] = {
      {U'A', 'A'},     {U'é', 0xE9},     {U'€', 0x80},    {U'Œ', 0x8C},   {0x81, 0x81},
      {U'Ω', 'O'},     {U'ł', 'l'},      {U'Ā', 'A'},     {U'Đ', 0xD0},   {U'∞', '8'},
      {U'ｘ', 'x'},    {U'～', '~'},     {0x3000, ' '},   {U'β', 0xDF},   {U'≈', 0x98},
      {0x80, '?'},     {U'日', '?'},     {U'Ж', '?'},     {0xFFFF, '?'},  {0x1F600, '?'},
      {0x10141, '?'},  // not U+0141 after truncation to 16 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<uint32_t>(c.cp));
    EXPECT_EQ(UnicodeToCodePage(1252, c.cp), c.byte);
  }
  EXPECT_EQ(Utf8ToCodePage(1252, "Łódź Ω"), "L\xF3" "dz O");
}

// The other code pages have no best-fit data here: what they lack is '?'.
TEST(CodePagesTest, OtherCodePagesWriteQuestionMark) {
  EXPECT_EQ(UnicodeToCodePage(1250, U'ł'), 0xB3);
  EXPECT_EQ(UnicodeToCodePage(1250, U'Ω'), '?');
  EXPECT_EQ(UnicodeToCodePage(1251, U'Ж'), 0xC6);
  EXPECT_EQ(UnicodeToCodePage(1251, U'ł'), '?');
}

}  // namespace
}  // namespace zelfw
