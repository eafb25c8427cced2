/*
 * Connects the command line to the metadata reader: RunMain hands the arguments to Main, which
 * supplies the inspector that the program calls for each file.
 */
#include "app/Program.h"
#include "inspect/Inspection.h"
#include "platform/Process.h"

namespace {

int32_t Main(const std::vector<tarvel::platform::NativeString>& arguments) {
  // The framework names resolved so far; lives until the process ends.
  static tarvel::FrameworkCache framework_cache;
  // The lambda uses framework_cache without capturing it, which works because the cache is static;
  // all files share it.
  return tarvel::app::Program::Main(arguments, [](const tarvel::app::FileToInspect& file, std::string& report) {
    if (file.folder == nullptr) return tarvel::ReadMetadata(file.path, framework_cache, report);
    return tarvel::ReadMetadata(*file.folder, file.name, file.path, framework_cache, report);
  });
}

}  // namespace

int main(int argc, char** argv) { return tarvel::platform::RunMain(argc, argv, Main); }
