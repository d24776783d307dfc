#pragma once
// Text helpers: the program keeps UTF-8 inside and converts to UTF-16 only
// where a format demands it.
#include <cstdint>
#include <string>
#include <string_view>

namespace zelfw {

// Invalid UTF-8 bytes decode as U+FFFD; nothing throws.
std::u16string Utf8ToUtf16(std::string_view utf8);
// Unpaired surrogates encode as U+FFFD.
std::string Utf16ToUtf8(std::u16string_view utf16);
// Decodes UTF-8 to code points (invalid bytes as U+FFFD).
std::u32string Utf8ToCodePoints(std::string_view utf8);
void AppendUtf8(std::string& out, char32_t cp);

// Bytes in the PC's 8-bit code page (taken as UTF-8 when valid, else
// Windows-1252) to UTF-8.
std::string NarrowToUtf8(std::string_view bytes);
bool IsValidUtf8(std::string_view bytes);

// Compares ignoring the case of ASCII letters only, like the package's
// element-name tables.
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);
std::string ToLowerAscii(std::string_view s);

}  // namespace zelfw
