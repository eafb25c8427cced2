#pragma once

// Helpers shared by the Win32 implementation files; never included outside
// src/platform/win32.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <string>

#include "platform/NativeString.h"

namespace tarvel::platform::win32 {

// The system's text for an error code, without its trailing line end.
std::string SystemMessage(DWORD error);

// Raises the failure kind that belongs to a Win32 error met while opening or
// reading `full_path`: not found, part of the path not found, access denied,
// sharing violation, or IOException with the system's text and the path.
[[noreturn]] void ThrowForError(DWORD error, NativeStringView full_path);

// IOException with the system's text alone, or followed by " : '", the path
// and "'".
[[noreturn]] void ThrowIOException(DWORD error);
[[noreturn]] void ThrowIOException(DWORD error, NativeStringView path);

// GetFullPathNameW; false with `error` set when the system rejects the path.
bool TryGetFullPath(NativeStringView path, NativeString& full_path, DWORD& error);

// The form of an absolute path handed to the file APIs: the "\\?\" form when
// the path is too long for the classic limit, the path itself otherwise.
// The path must already be normalised (GetFullPathNameW), since the "\\?\"
// form turns normalisation off.
NativeString ToApiPath(const NativeString& full_path);

// Length of the root of a path: "C:\", "\\server\share", "\\?\C:\", "\".
size_t RootLength(NativeStringView path) noexcept;

inline HANDLE ToHandle(intptr_t value) noexcept { return reinterpret_cast<HANDLE>(value); }
inline intptr_t FromHandle(HANDLE handle) noexcept { return reinterpret_cast<intptr_t>(handle); }

// Owns a kernel handle; closed once.
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(HANDLE handle) noexcept : handle_(handle) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.Release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { Reset(nullptr); }

  HANDLE Get() const noexcept { return handle_; }
  HANDLE Release() noexcept {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void Reset(HANDLE handle) noexcept {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = handle;
  }

 private:
  HANDLE handle_ = nullptr;
};

}  // namespace tarvel::platform::win32
