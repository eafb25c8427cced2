#include "platform/Console.h"

#include <algorithm>
#include <string>

#include "base/Exceptions.h"
#include "base/Text.h"
#include "platform/win32/Win32.h"

namespace tarvel::platform {

namespace {

// Errors after which the stream's text is dropped: the reader has gone away
// (closed or closing pipe), or the handle cannot be written to at all.
bool IsDroppedWriteError(DWORD error) {
  return error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE || error == ERROR_INVALID_HANDLE ||
         error == ERROR_ACCESS_DENIED;
}

// Console writes are kept well below the size some console hosts refuse.
constexpr size_t kConsoleChunk = 8192;

std::wstring ToWide(std::string_view text) {
  const std::u16string units = Utf8ToUtf16(text);
  std::wstring wide(units.size(), L'\0');
  std::transform(units.begin(), units.end(), wide.begin(), [](char16_t c) { return static_cast<wchar_t>(c); });
  return wide;
}

void WriteToConsole(HANDLE handle, const std::wstring& text, ConsoleStream stream) {
  size_t done = 0;
  while (done < text.size()) {
    size_t count = std::min(kConsoleChunk, text.size() - done);
    // Keep a surrogate pair within one call.
    if (count < text.size() - done && text[done + count - 1] >= 0xD800 && text[done + count - 1] <= 0xDBFF) --count;
    DWORD written = 0;
    if (!WriteConsoleW(handle, text.data() + done, static_cast<DWORD>(count), &written, nullptr)) {
      const DWORD error = GetLastError();
      if (IsDroppedWriteError(error)) return;
      throw IOException(ConsoleWriteFailureMessage(win32::SystemMessage(error), stream));
    }
    if (written == 0) return;
    done += written;
  }
}

// Text for a redirected stream, in the console's output code page; without a
// console the process's ANSI code page stands in for it.
std::string Encode(const std::wstring& text) {
  if (text.empty()) return {};
  UINT code_page = GetConsoleOutputCP();
  if (code_page == 0) code_page = GetACP();
  const int length = static_cast<int>(text.size());
  const int size = WideCharToMultiByte(code_page, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) win32::ThrowIOException(GetLastError());
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(code_page, 0, text.data(), length, bytes.data(), size, nullptr, nullptr);
  return bytes;
}

void WriteToFile(HANDLE handle, const std::string& bytes, ConsoleStream stream) {
  size_t done = 0;
  while (done < bytes.size()) {
    const DWORD count = static_cast<DWORD>(std::min<size_t>(bytes.size() - done, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data() + done, count, &written, nullptr)) {
      const DWORD error = GetLastError();
      if (IsDroppedWriteError(error)) return;
      throw IOException(ConsoleWriteFailureMessage(win32::SystemMessage(error), stream));
    }
    done += written;
  }
}

void Write(ConsoleStream stream, std::string_view text) {
  // Looked up on every write: the standard handles can be replaced while the
  // process runs, and a missing one means the text is dropped.
  HANDLE handle = GetStdHandle(stream == ConsoleStream::kOutput ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return;
  const std::wstring wide = ToWide(text);
  DWORD mode = 0;
  if (GetConsoleMode(handle, &mode)) {
    WriteToConsole(handle, wide, stream);
  } else {
    WriteToFile(handle, Encode(wide), stream);
  }
}

}  // namespace

void ConsoleWrite(ConsoleStream stream, std::string_view text) { Write(stream, text); }

void ConsoleWriteLine(ConsoleStream stream, std::string_view text) {
  std::string line(text);
  line += kLineEnd;
  Write(stream, line);
}

}  // namespace tarvel::platform
