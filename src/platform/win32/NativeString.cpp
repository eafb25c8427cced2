#include "platform/NativeString.h"

#include "base/Text.h"

namespace tarvel::platform {

// wchar_t and char16_t are both UTF-16 code units on Windows but distinct
// types, so the units are copied one by one.
std::string ToDisplayText(NativeStringView text) {
  std::u16string units(text.size(), u'\0');
  for (size_t i = 0; i < text.size(); ++i) units[i] = static_cast<char16_t>(text[i]);
  return Utf16ToUtf8(units);
}

void AppendDisplayText(std::string& out, NativeStringView text) { out += ToDisplayText(text); }

NativeString FromDisplayText(std::string_view text) {
  const std::u16string units = Utf8ToUtf16(text);
  NativeString out(units.size(), L'\0');
  for (size_t i = 0; i < units.size(); ++i) out[i] = static_cast<wchar_t>(units[i]);
  return out;
}

}  // namespace tarvel::platform
