/*
 * Converts text between UTF-8, UTF-16 and ASCII, masks control characters and formats decimals,
 * with no state kept between calls. The two UTF converters agree on lone surrogates: one writes
 * them as three bytes and the other takes those back, so such UTF-16 text survives the round trip.
 */
#include "base/Text.h"

#include <charconv>
#include <cstdint>

namespace tarvel {

namespace {

// Does not check its range: callers pass a single UTF-16 unit or a combined pair, so at most
// U+10FFFF. U+20AC becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t code_point) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char16_t unit = text[i];
    if (IsHighSurrogate(unit) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
      char32_t code_point = 0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{text[i + 1]} - 0xDC00);
      AppendUtf8(out, code_point);
      ++i;
    } else {
      AppendUtf8(out, unit);
    }
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  // Lenient on surrogates (WTF-8 keeps lone ones); anything else ill-formed
  // is one U+FFFD per byte.
  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<uint8_t>(text[i]);
    size_t trail_count = 0;
    char32_t code_point = 0;
    if (lead < 0x80) {
      out.push_back(lead);
      ++i;
      continue;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      trail_count = 1;
      code_point = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      trail_count = 2;
      code_point = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      trail_count = 3;
      code_point = lead & 0x07u;
    }
    // A lead that matched no range above has trail_count 0 and fails here. The comparison is
    // strict because the bytes left include the lead: two trail bytes need three left.
    bool well_formed = trail_count > 0 && trail_count < text.size() - i;
    for (size_t k = 1; well_formed && k <= trail_count; ++k) {
      const auto trail = static_cast<uint8_t>(text[i + k]);
      well_formed = (trail & 0xC0) == 0x80;
      code_point = (code_point << 6) | (trail & 0x3Fu);
    }
    if (well_formed) {
      // Rejects overlong forms (E0 80 80 decodes to 0) and values past U+10FFFF (F4 90 80 80).
      // Two-byte overlongs were already excluded by starting at C2.
      well_formed = !(trail_count == 2 && code_point < 0x800) &&
                    !(trail_count == 3 && (code_point < 0x10000 || code_point > 0x10FFFF));
    }
    if (!well_formed) {
      out.push_back(u'\uFFFD');
      // Only one byte is skipped, so the following bytes are tried as leads: E2 82 41 gives two
      // U+FFFD and then "A".
      ++i;
      continue;
    }
    if (code_point >= 0x10000) {
      code_point -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code_point >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code_point & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code_point));
    }
    i += trail_count + 1;
  }
  return out;
}

void ReplaceControlCharactersInPlace(std::span<char> text) {
  // Every byte is stored, replaced or not: a loop without a branch, which
  // the compiler turns into vector code (a report line's path is a few
  // dozen bytes, for every line).
  for (char& c : text) {
    // Where char is signed, bytes from 0x80 up would compare as below 0x20 and UTF-8 text would
    // turn into "?".
    const auto byte = static_cast<unsigned char>(c);
    c = byte < 0x20 || byte == 0x7F ? '?' : c;
  }
}

void AppendDecimal(std::string& out, uint32_t value) {
  char digits[10];  // 4,294,967,295
  const std::to_chars_result end = std::to_chars(digits, digits + sizeof digits, value);
  // to_chars writes no terminating null, so the length comes from its end pointer.
  out.append(digits, static_cast<size_t>(end.ptr - digits));
}

std::u16string AsciiToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (char c : text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace tarvel
