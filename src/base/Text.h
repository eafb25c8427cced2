#pragma once

// Conversions between the text forms of the program; no OS involved.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarvel {

// UTF-16 code units to UTF-8. A lone surrogate (which the metadata decoder
// never produces) is written as its three-byte WTF-8 form.
std::string Utf16ToUtf8(std::u16string_view text);

// UTF-8 (or WTF-8) to UTF-16; ill-formed bytes become U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);

// Each control character of the text (the bytes 0x00 to 0x1F and 0x7F,
// which in UTF-8 stand only for U+0000 to U+001F and U+007F) made '?', in
// place.
void ReplaceControlCharactersInPlace(std::span<char> text);

// Appends the value in decimal, with no sign, padding or separators.
void AppendDecimal(std::string& out, uint32_t value);

// ASCII text to UTF-16 code units.
std::u16string AsciiToUtf16(std::string_view text);

}  // namespace tarvel
