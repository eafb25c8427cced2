// The tool with a seam for tests of files cut short while mapped: after
// each view of a file is mapped, and before the reader reads it, the file
// is cut to the length given as the first argument. The tool's own
// arguments follow.
//   tarvel_cut_after_mapping LENGTH [tool arguments...]

#include <filesystem>
#include <string>
#include <vector>

#include "app/Program.h"
#include "inspect/Inspection.h"
#include "platform/File.h"
#include "platform/MappingTestHook.h"
#include "platform/Process.h"

namespace {

using tarvel::platform::NativeString;

std::uintmax_t g_cut_length = 0;

void CutShort(const tarvel::platform::File& file) { std::filesystem::resize_file(file.FullPath(), g_cut_length); }

int32_t Main(const std::vector<NativeString>& arguments) {
  if (arguments.empty()) return 2;
  g_cut_length = std::stoull(arguments.front());
  tarvel::platform::SetViewMappedHook(CutShort);
  static tarvel::FrameworkCache framework_cache;
  const std::vector<NativeString> tool_arguments(arguments.begin() + 1, arguments.end());
  return tarvel::app::Program::Main(tool_arguments, [](const tarvel::app::FileToInspect& file) {
    if (file.folder == nullptr) return tarvel::ReadMetadata(file.path, framework_cache);
    return tarvel::ReadMetadata(*file.folder, file.name, file.path, framework_cache);
  });
}

}  // namespace

int main(int argc, char** argv) { return tarvel::platform::RunMain(argc, argv, Main); }
