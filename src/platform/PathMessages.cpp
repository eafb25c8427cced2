#include "platform/PathMessages.h"

#include <string_view>

namespace tarvel::platform {

namespace {

// The text around the path is always a literal at the call, in reading order.
// NOLINTNEXTLINE(bugprone-easily-swappable-parameters)
std::string Quoted(std::string_view before, NativeStringView path, std::string_view after) {
  std::string text(before);
  text += ToShownPath(path);
  text += after;
  return text;
}

}  // namespace

// The texts below are output: byte-exact, not to be corrected.

std::string FileNotFoundMessage(NativeStringView path) { return Quoted("Could not find file '", path, "'."); }

std::string PathPartNotFoundMessage(NativeStringView path) {
  return Quoted("Could not find a part of the path '", path, "'.");
}

std::string AccessDeniedMessage(NativeStringView path) { return Quoted("Access to the path '", path, "' is denied."); }

std::string FileInUseMessage(NativeStringView path) {
  return Quoted("The process cannot access the file '", path, "' because it is being used by another process.");
}

std::string SystemErrorMessage(std::string system_text, NativeStringView path) {
  // The joined temporary lives until Quoted returns, so the view `before` stays valid while it is
  // copied.
  return Quoted(system_text + " : '", path, "'");
}

}  // namespace tarvel::platform
