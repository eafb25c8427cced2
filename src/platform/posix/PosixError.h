#pragma once

// Helpers shared by the POSIX sources of the platform layer.

#include <limits.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string>
#include <string_view>

namespace tarvel::platform::posix {

// The platform's text for an errno value.
std::string ErrorText(int error_number);

// The IOException message for an errno value on a path: the platform's text,
// " : '", the path (control characters shown as "?") and "'".
std::string PathErrorMessage(int error_number, std::string_view path);

// Calls `call` again for as long as it fails with EINTR: a signal that
// arrives during a system call must not fail the call. For the calls that
// report failure as -1 and set errno.
template <typename Call>
auto RetryOnInterrupt(Call call) {
  for (;;) {
    const auto result = call();
    if (result != -1 || errno != EINTR) return result;
  }
}

// A name within a folder with the 0x00 that system calls need after it.
// Up to the longest name a file system takes (NAME_MAX) it is held on the
// stack: a scan opens one per file. A longer one, which the call refuses for
// its length, is copied to the heap.
class TerminatedName {
 public:
  explicit TerminatedName(std::string_view name) {
    if (name.size() < short_.size()) {
      *std::copy(name.begin(), name.end(), short_.begin()) = '\0';
      text_ = short_.data();
    } else {
      long_ = name;
      text_ = long_.c_str();
    }
  }
  TerminatedName(const TerminatedName&) = delete;
  TerminatedName& operator=(const TerminatedName&) = delete;

  // The name, ended by a NUL.
  const char* Text() const noexcept { return text_; }

 private:
  std::array<char, NAME_MAX + 1> short_;
  std::string long_;
  const char* text_;
};

// A descriptor closed exactly once, when its owner goes.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { Reset(); }

  int Get() const noexcept { return fd_; }
  bool IsValid() const noexcept { return fd_ >= 0; }
  int Release() noexcept {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void Reset() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace tarvel::platform::posix
