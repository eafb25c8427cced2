#include "platform/Path.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <vector>

#include "base/Exceptions.h"
#include "platform/posix/PosixError.h"

namespace tarvel::platform {

namespace {

constexpr char kSeparator = '/';

bool EndsWithSeparator(NativeStringView path) { return !path.empty() && path.back() == kSeparator; }

// The current folder, or the errno that kept it from us.
std::optional<NativeString> CurrentFolder(int& error_number) {
  std::vector<char> buffer(256);
  while (true) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return NativeString(buffer.data());
    if (errno == EINTR) continue;
    if (errno != ERANGE) {
      error_number = errno;
      return std::nullopt;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// Lexical normalisation of an absolute path: "." and empty segments go, ".."
// takes the segment before it (none above the root); a trailing separator
// stays because the existence tests read it.
NativeString NormaliseAbsolute(NativeStringView absolute, bool keep_trailing_separator) {
  std::vector<NativeStringView> segments;
  size_t start = 0;
  while (start <= absolute.size()) {
    size_t end = absolute.find(kSeparator, start);
    if (end == NativeStringView::npos) end = absolute.size();
    NativeStringView segment = absolute.substr(start, end - start);
    if (segment == "..") {
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  NativeString result;
  for (NativeStringView segment : segments) {
    result += kSeparator;
    result += segment;
  }
  if (result.empty()) return NativeString(1, kSeparator);
  if (keep_trailing_separator) result += kSeparator;
  return result;
}

// GetFullPath without raising: nullopt when the current folder is unreadable.
std::optional<NativeString> TryGetFullPath(NativeStringView path, int& error_number) {
  const bool keep_trailing_separator = EndsWithSeparator(path);
  if (!path.empty() && path.front() == kSeparator) return NormaliseAbsolute(path, keep_trailing_separator);
  std::optional<NativeString> current = CurrentFolder(error_number);
  if (!current) return std::nullopt;
  *current += kSeparator;
  *current += path;
  return NormaliseAbsolute(*current, keep_trailing_separator);
}

// The entry's mode following links, or nullopt on any failure.
std::optional<mode_t> ModeOf(const NativeString& absolute_path) {
  struct stat status {};
  if (posix::RetryOnInterrupt([&] { return ::stat(absolute_path.c_str(), &status); }) != 0) return std::nullopt;
  return status.st_mode;
}

// The normalised form of a path the existence tests may look at; nullopt
// for an empty path, one the OS cannot take (an embedded NUL), or an
// unreadable current folder.
std::optional<NativeString> PathToTest(NativeStringView path) {
  if (path.empty() || path.find('\0') != NativeStringView::npos) return std::nullopt;
  int error_number = 0;
  return TryGetFullPath(path, error_number);
}

}  // namespace

NativeChar PreferredSeparator() noexcept { return kSeparator; }

bool IsDirectorySeparator(NativeChar c) noexcept { return c == kSeparator; }

NativeString GetFullPath(NativeStringView path) {
  int error_number = 0;
  std::optional<NativeString> full_path = TryGetFullPath(path, error_number);
  if (!full_path) throw IOException(posix::PathErrorMessage(error_number, path));
  return *std::move(full_path);
}

bool FileExists(NativeStringView path) {
  std::optional<NativeString> full_path = PathToTest(path);
  if (!full_path || EndsWithSeparator(*full_path)) return false;
  std::optional<mode_t> mode = ModeOf(*full_path);
  return mode && !S_ISDIR(*mode);
}

bool DirectoryExists(NativeStringView path) {
  std::optional<NativeString> full_path = PathToTest(path);
  if (!full_path) return false;
  std::optional<mode_t> mode = ModeOf(TrimTrailingSeparators(*full_path));
  return mode && S_ISDIR(*mode);
}

NativeString TrimTrailingSeparators(NativeStringView path) {
  while (path.size() > 1 && EndsWithSeparator(path)) path.remove_suffix(1);
  return NativeString(path);
}

}  // namespace tarvel::platform
