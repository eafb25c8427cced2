#pragma once

// A fresh folder under the temporary folder for one test, removed with all
// it holds when the test ends. Windows-only test support.

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tarvel::testing {

// The "\\?\" form, so that creating and removing work past MAX_PATH.
inline std::wstring Extended(const std::wstring& absolute_path) { return L"\\\\?\\" + absolute_path; }

class TempFolder {
 public:
  TempFolder() {
    static int counter = 0;
    wchar_t temp[MAX_PATH + 1];
    const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
    std::wstring base(temp, length);
    wchar_t full[MAX_PATH + 1];
    GetLongPathNameW(base.c_str(), full, MAX_PATH + 1);
    // Process IDs are reused, and a test that dies leaves its folder behind.
    for (;;) {
      path_ = std::wstring(full) + L"tarvel-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
              std::to_wstring(++counter);
      if (CreateDirectoryW(Extended(path_).c_str(), nullptr)) break;
      if (GetLastError() != ERROR_ALREADY_EXISTS) {
        ADD_FAILURE() << "cannot create " << GetLastError();
        break;
      }
    }
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  ~TempFolder() { Remove(path_); }

  // Absolute path without a trailing separator.
  const std::wstring& Path() const { return path_; }
  std::wstring operator/(const std::wstring& relative) const { return path_ + L"\\" + relative; }

  // Creates a file (and no folders) holding `contents`.
  void Touch(const std::wstring& relative, const std::string& contents = "") const {
    HANDLE handle = CreateFileW(Extended(*this / relative).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(handle, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr));
    CloseHandle(handle);
  }

  // Copies an existing file (a test file, say) to `relative`.
  void Copy(const std::wstring& source, const std::wstring& relative) const {
    ASSERT_TRUE(CopyFileW(source.c_str(), Extended(*this / relative).c_str(), TRUE)) << GetLastError();
  }

  void MakeFolder(const std::wstring& relative) const {
    ASSERT_TRUE(CreateDirectoryW(Extended(*this / relative).c_str(), nullptr)) << GetLastError();
  }

  void SetAttributes(const std::wstring& relative, DWORD attributes) const {
    ASSERT_TRUE(SetFileAttributesW(Extended(*this / relative).c_str(), attributes)) << GetLastError();
  }

 private:
  static void Remove(const std::wstring& path) {
    const std::wstring extended = Extended(path);
    SetFileAttributesW(extended.c_str(), FILE_ATTRIBUTE_NORMAL);
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW((extended + L"\\*").c_str(), &data);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring child = path + L"\\" + name;
        if ((data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
          Remove(child);
        } else {
          SetFileAttributesW(Extended(child).c_str(), FILE_ATTRIBUTE_NORMAL);
          DeleteFileW(Extended(child).c_str());
        }
      } while (FindNextFileW(find, &data));
      FindClose(find);
    }
    RemoveDirectoryW(extended.c_str());
  }

  std::wstring path_;
};

}  // namespace tarvel::testing
