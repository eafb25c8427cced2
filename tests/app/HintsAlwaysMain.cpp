// The tool with the read-ahead on from the first file, for the tests that
// hints change nothing the tool shows. With "cut" as the first argument each
// file is cut to 100 bytes right after its hint, before its inspection. At
// the end the count of files hinted goes to standard error as the last line,
// "hinted: N". The tool's own arguments follow.
//   tarvel_hints_always keep|cut [tool arguments...]

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/Program.h"
#include "app/ReadMetadata.h"
#include "platform/Console.h"
#include "platform/Process.h"
#include "platform/ReadAheadTestHook.h"

namespace {

using tarvel::platform::NativeString;

int g_hinted = 0;
bool g_cut = false;

void Hinted(intptr_t folder_handle, tarvel::platform::NativeStringView name) {
  ++g_hinted;
  if (!g_cut) return;
  const NativeString terminated(name);
  const int fd = ::openat(static_cast<int>(folder_handle), terminated.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return;
  if (::ftruncate(fd, 100) != 0) ::_exit(99);
  ::close(fd);
}

int32_t Main(const std::vector<NativeString>& arguments) {
  if (arguments.empty()) return 2;
  g_cut = arguments.front() == "cut";
  tarvel::platform::SetReadAheadAlwaysOn(true);
  tarvel::platform::SetFileHintedHook(Hinted);
  static tarvel::FrameworkCache framework_cache;
  const std::vector<NativeString> tool_arguments(arguments.begin() + 1, arguments.end());
  const int32_t status =
      tarvel::app::Program::Main(tool_arguments, [](const tarvel::app::FileToInspect& file, std::string& report) {
        return tarvel::app::ReadMetadata(file, framework_cache, report);
      });
  tarvel::platform::ConsoleWriteLine(tarvel::platform::ConsoleStream::kError, "hinted: " + std::to_string(g_hinted));
  return status;
}

}  // namespace

int main(int argc, char** argv) { return tarvel::platform::RunMain(argc, argv, Main); }
