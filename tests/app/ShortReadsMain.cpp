// The tool with a seam for tests of file systems that fill reads only in
// part: each read of a file asks for at most the number of bytes given as
// the first argument. The tool's own arguments follow.
//   tarvel_short_reads LIMIT [tool arguments...]

#include <string>
#include <vector>

#include "app/Program.h"
#include "app/ReadMetadata.h"
#include "platform/Process.h"
#include "platform/ReadTestHook.h"

namespace {

using tarvel::platform::NativeString;

int32_t Main(const std::vector<NativeString>& arguments) {
  if (arguments.empty()) return 2;
  tarvel::platform::SetReadSizeLimit(std::stoull(arguments.front()));
  static tarvel::FrameworkCache framework_cache;
  const std::vector<NativeString> tool_arguments(arguments.begin() + 1, arguments.end());
  return tarvel::app::Program::Main(tool_arguments, [](const tarvel::app::FileToInspect& file, std::string& report) {
    return tarvel::app::ReadMetadata(file, framework_cache, report);
  });
}

}  // namespace

int main(int argc, char** argv) { return tarvel::platform::RunMain(argc, argv, Main); }
