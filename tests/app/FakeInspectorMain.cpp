// The tool with a stand-in inspector, for end-to-end tests of run control
// and the folder scan. By file content:
//   "ASM:<text>"  an assembly whose report text is <text>
//   "BAD"         a malformed image: its line goes to standard error
//   "LOCKED"      a file another process holds: IOException ends the run
//   "ALLOC"       std::bad_alloc ends the run
//   "REMOVE:<path>"        removes the folder at <path> with all it holds,
//   "RENAME:<from>|<to>"   renames a folder: the scan meanwhile goes on;
//                          no assembly
//   anything else no assembly
// Files are opened as the tool opens them: relative to the folder that
// listed them in a scan, by path in file mode.

#include <filesystem>
#include <new>
#include <string>

#include "app/Program.h"
#include "base/Exceptions.h"
#include "platform/Console.h"
#include "platform/File.h"
#include "platform/Path.h"
#include "platform/Process.h"

namespace {

using tarvel::platform::NativeString;

std::string ReadContent(const tarvel::app::FileToInspect& file) {
  tarvel::platform::File opened = file.folder != nullptr
                                      ? tarvel::platform::File::OpenForSharedRead(file.path, *file.folder, file.name)
                                      : tarvel::platform::File::OpenForSharedRead(file.path);
  std::string content;
  uint8_t buffer[4096];
  while (const int32_t count = opened.Read(buffer)) content.append(buffer, buffer + count);
  return content;
}

bool FakeInspect(const tarvel::app::FileToInspect& file, std::string& report) {
  const NativeString& path = file.path;
  const std::string content = ReadContent(file);
  if (content.rfind("REMOVE:", 0) == 0) std::filesystem::remove_all(content.substr(7));
  if (content.rfind("RENAME:", 0) == 0) {
    const size_t bar = content.find('|');
    std::filesystem::rename(content.substr(7, bar - 7), content.substr(bar + 1));
  }
  const std::string display = tarvel::platform::ToShownPath(path);
  if (content.rfind("ASM:", 0) == 0) {
    report = content.substr(4);
    return true;
  }
  if (content == "BAD") {
    tarvel::platform::ConsoleWriteLine(tarvel::platform::ConsoleStream::kError, display + ": Image is too small.");
  } else if (content == "LOCKED") {
    throw tarvel::IOException("The process cannot access the file '" +
                              tarvel::platform::ToShownPath(tarvel::platform::GetFullPath(path)) +
                              "' because it is being used by another process.");
  } else if (content == "ALLOC") {
    throw std::bad_alloc();
  }
  return false;
}

int32_t Main(const std::vector<NativeString>& arguments) { return tarvel::app::Program::Main(arguments, FakeInspect); }

}  // namespace

int main(int argc, char** argv) { return tarvel::platform::RunMain(argc, argv, Main); }
