/*
 * Answers path questions on Windows by resolving to a full path first, then asking the system for
 * attributes. Both existence tests turn any failure they detect into false, while GetFullPath
 * raises it. They differ in how they treat a trailing separator before the attribute lookup.
 */
#include "platform/Path.h"

#include "platform/win32/Win32.h"

namespace tarvel::platform {

namespace {

// Attributes of an absolute, normalised path; false on any failure.
bool TryGetAttributes(const NativeString& full_path, DWORD& attributes) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(win32::ToApiPath(full_path).c_str(), GetFileExInfoStandard, &data)) return false;
  attributes = data.dwFileAttributes;
  return true;
}

}  // namespace

NativeChar PreferredSeparator() noexcept { return L'\\'; }

bool IsDirectorySeparator(NativeChar c) noexcept { return c == L'\\' || c == L'/'; }

NativeString GetFullPath(NativeStringView path) {
  NativeString full_path;
  DWORD error = 0;
  if (!win32::TryGetFullPath(path, full_path, error)) win32::ThrowIOException(error, path);
  return full_path;
}

bool FileExists(NativeStringView path) {
  if (path.empty()) return false;
  NativeString full_path;
  DWORD error = 0;
  if (!win32::TryGetFullPath(path, full_path, error)) return false;
  // A trailing separator asks for a folder, so "C:\a.txt\" is no file even when "C:\a.txt" is one.
  if (full_path.empty() || IsDirectorySeparator(full_path.back())) return false;
  DWORD attributes = 0;
  return TryGetAttributes(full_path, attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(NativeStringView path) {
  if (path.empty()) return false;
  NativeString full_path;
  DWORD error = 0;
  if (!win32::TryGetFullPath(path, full_path, error)) return false;
  full_path = TrimTrailingSeparators(full_path);
  DWORD attributes = 0;
  return TryGetAttributes(full_path, attributes) && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

NativeString TrimTrailingSeparators(NativeStringView path) {
  // The root keeps its separator, because "C:" alone means something other than "C:\". "C:\dir\\"
  // has root length 3 and is cut from 8 to 6 characters.
  const size_t root_length = win32::RootLength(path);
  size_t length = path.size();
  while (length > root_length && IsDirectorySeparator(path[length - 1])) --length;
  return NativeString(path.substr(0, length));
}

}  // namespace tarvel::platform
