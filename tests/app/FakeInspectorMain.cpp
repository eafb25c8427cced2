// The tool with a stand-in inspector, for end-to-end tests of run control
// and the folder scan. By file content:
//   "ASM:<text>"  an assembly whose report text is <text>
//   "BAD"         a malformed image: its line goes to standard error
//   "LOCKED"      a file another process holds: IOException ends the run
//   "ALLOC"       std::bad_alloc ends the run
//   anything else no assembly

#include <cstdio>
#include <new>
#include <string>

#include "app/Program.h"
#include "platform/Console.h"
#include "platform/Exceptions.h"
#include "platform/Path.h"
#include "platform/Process.h"

namespace {

using tarvel::platform::NativeString;

std::string ReadContent(const NativeString& path) {
  std::string content;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return content;
  char buffer[4096];
  size_t count = 0;
  while ((count = std::fread(buffer, 1, sizeof buffer, file)) > 0) content.append(buffer, count);
  std::fclose(file);
  return content;
}

std::optional<std::string> FakeInspect(const NativeString& path) {
  const std::string content = ReadContent(path);
  const std::string display = tarvel::platform::ToShownPath(path);
  if (content.rfind("ASM:", 0) == 0) return content.substr(4);
  if (content == "BAD") {
    tarvel::platform::ConsoleWriteLine(tarvel::platform::ConsoleStream::kError, display + ": Image is too small.");
  } else if (content == "LOCKED") {
    throw tarvel::IOException("The process cannot access the file '" +
                              tarvel::platform::ToShownPath(tarvel::platform::GetFullPath(path)) +
                              "' because it is being used by another process.");
  } else if (content == "ALLOC") {
    throw std::bad_alloc();
  }
  return std::nullopt;
}

int32_t Main(const std::vector<NativeString>& arguments) {
  return tarvel::app::Program::Main(arguments, FakeInspect);
}

}  // namespace

int main(int argc, char** argv) { return tarvel::platform::RunMain(argc, argv, Main); }
