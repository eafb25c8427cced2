#include "platform/posix/PosixError.h"

#include <string.h>
#include <unistd.h>

#include <string>
#include <type_traits>

#include "platform/PathMessages.h"

namespace tarvel::platform::posix {

std::string ErrorText(int error_number) {
  // The GNU strerror_r returns the text; the XSI one fills the buffer.
  char buffer[256] = {};
  auto result = ::strerror_r(error_number, buffer, sizeof buffer);
  if constexpr (std::is_same_v<decltype(result), char*>) {
    return result;
  } else {
    return result == 0 ? buffer : "Unknown error " + std::to_string(error_number);
  }
}

std::string PathErrorMessage(int error_number, std::string_view path) {
  return SystemErrorMessage(ErrorText(error_number), path);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    Reset();
    fd_ = other.Release();
  }
  return *this;
}

void UniqueFd::Reset() noexcept {
  if (fd_ >= 0) {
    // The descriptor is gone even when close reports EINTR (Linux), so it
    // is never retried.
    ::close(fd_);
    fd_ = -1;
  }
}

}  // namespace tarvel::platform::posix
