// The parts of the native string rules that both ports share.

#include "platform/NativeString.h"

#include <span>

#include "base/Text.h"

namespace tarvel::platform {

std::string ToShownPath(NativeStringView path) {
  std::string shown;
  AppendShownPath(shown, path);
  return shown;
}

void AppendShownPath(std::string& out, NativeStringView path) {
  const size_t start = out.size();
  AppendDisplayText(out, path);
  ReplaceControlCharactersInPlace(std::span(out).subspan(start));
}

}  // namespace tarvel::platform
