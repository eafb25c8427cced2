#include "platform/win32/Win32.h"

#include <cstdio>

#include "base/Exceptions.h"
#include "platform/PathMessages.h"

namespace tarvel::platform::win32 {

namespace {

// Paths at least this long take the "\\?\" form: the classic limit is 260
// for a file, and 248 for a folder (room for an 8.3 name below it).
constexpr size_t kMaxShortPath = 248;

}  // namespace

std::string SystemMessage(DWORD error) {
  wchar_t* buffer = nullptr;
  // The buffer argument takes the address of the pointer when the system
  // allocates; the API's own convention, not a reinterpretation of data.
  DWORD length =
      FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, error, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  if (length == 0 || buffer == nullptr) {
    char fallback[48];
    snprintf(fallback, sizeof fallback, "Unknown error (0x%lx)", static_cast<unsigned long>(error));
    return fallback;
  }
  NativeString text(buffer, length);
  LocalFree(buffer);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n')) text.pop_back();
  return ToDisplayText(text);
}

void ThrowForError(DWORD error, NativeStringView full_path) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      throw FileNotFoundException(FileNotFoundMessage(full_path));
    case ERROR_PATH_NOT_FOUND:
      throw DirectoryNotFoundException(PathPartNotFoundMessage(full_path));
    case ERROR_ACCESS_DENIED:
      throw UnauthorizedAccessException(AccessDeniedMessage(full_path));
    case ERROR_SHARING_VIOLATION:
      throw IOException(FileInUseMessage(full_path));
    default:
      ThrowIOException(error, full_path);
  }
}

void ThrowIOException(DWORD error) { throw IOException(SystemMessage(error)); }

void ThrowIOException(DWORD error, NativeStringView path) {
  throw IOException(SystemErrorMessage(SystemMessage(error), path));
}

bool TryGetFullPath(NativeStringView path, NativeString& full_path, DWORD& error) {
  // The API takes a terminated string: a NUL inside would cut the path short.
  if (path.find(L'\0') != NativeStringView::npos) {
    error = ERROR_INVALID_NAME;
    return false;
  }
  const NativeString input(path);
  NativeString buffer(MAX_PATH, L'\0');
  // Loops only if the current folder changes between the two calls.
  for (;;) {
    DWORD length = GetFullPathNameW(input.c_str(), static_cast<DWORD>(buffer.size()), buffer.data(), nullptr);
    if (length == 0) {
      error = GetLastError();
      return false;
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      full_path = std::move(buffer);
      return true;
    }
    buffer.assign(length, L'\0');
  }
}

NativeString ToApiPath(const NativeString& full_path) {
  if (full_path.size() < kMaxShortPath) return full_path;
  auto is_separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  if (full_path.size() >= 4 && is_separator(full_path[0]) && is_separator(full_path[1]) &&
      (full_path[2] == L'?' || full_path[2] == L'.') && is_separator(full_path[3])) {
    return full_path;  // already a device path
  }
  if (is_separator(full_path[0]) && is_separator(full_path[1])) {
    return L"\\\\?\\UNC\\" + full_path.substr(2);
  }
  return L"\\\\?\\" + full_path;
}

size_t RootLength(NativeStringView path) noexcept {
  auto is_separator = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  auto skip_name = [&](size_t i) {
    while (i < path.size() && !is_separator(path[i])) ++i;
    return i;
  };
  const size_t n = path.size();
  auto is_drive = [&](size_t i) {
    return i + 1 < n && path[i + 1] == L':' &&
           ((path[i] >= L'A' && path[i] <= L'Z') || (path[i] >= L'a' && path[i] <= L'z'));
  };
  if (n >= 4 && is_separator(path[0]) && is_separator(path[1]) && (path[2] == L'?' || path[2] == L'.') &&
      is_separator(path[3])) {
    // \\?\C:\ , \\?\UNC\server\share , \\.\device
    if (n >= 8 && (path[4] == L'U' || path[4] == L'u') && (path[5] == L'N' || path[5] == L'n') &&
        (path[6] == L'C' || path[6] == L'c') && is_separator(path[7])) {
      size_t i = skip_name(8);
      return i < n ? skip_name(i + 1) : i;
    }
    if (is_drive(4)) return n > 6 && is_separator(path[6]) ? 7 : 6;
    size_t i = skip_name(4);
    return i < n ? i + 1 : i;
  }
  if (n >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    size_t i = skip_name(2);
    return i < n ? skip_name(i + 1) : i;
  }
  if (is_drive(0)) return n > 2 && is_separator(path[2]) ? 3 : 2;
  return n >= 1 && is_separator(path[0]) ? 1 : 0;
}

}  // namespace tarvel::platform::win32
