#pragma once
// The single-byte Windows code pages that the agreement text and 8-bit INI
// files use: 1250 (Central European), 1251 (Cyrillic) and 1252 (Western).
// Bytes the code page leaves undefined map to the C1 control of the same
// value, as Windows does, so every byte survives a round trip.
#include <cstdint>
#include <string>
#include <string_view>

namespace zelfw {

inline constexpr uint32_t kDefaultCodePage = 1252;

bool IsSupportedCodePage(uint32_t code_page);
// An unsupported code page is read as 1252.
char32_t CodePageToUnicode(uint32_t code_page, uint8_t byte);
// Characters the code page cannot hold become their best fit where Windows
// has one (code page 1252: the vendor's table, e.g. U+03A9 -> 'O', U+0142 ->
// 'l'), else '?'.
uint8_t UnicodeToCodePage(uint32_t code_page, char32_t cp);

std::string CodePageToUtf8(uint32_t code_page, std::string_view bytes);
std::string Utf8ToCodePage(uint32_t code_page, std::string_view utf8);

}  // namespace zelfw
