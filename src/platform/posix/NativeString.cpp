#include "platform/NativeString.h"

#include <span>

#include "base/Text.h"

namespace tarvel::platform {

// POSIX names are bytes; the console takes them as they stand.
std::string ToDisplayText(NativeStringView text) { return std::string(text); }

std::string ToShownPath(NativeStringView path) {
  std::string shown;
  AppendShownPath(shown, path);
  return shown;
}

void AppendShownPath(std::string& out, NativeStringView path) {
  const size_t start = out.size();
  out += path;
  ReplaceControlCharactersInPlace(std::span(out).subspan(start));
}

NativeString FromDisplayText(std::string_view text) { return NativeString(text); }

}  // namespace tarvel::platform
