#include "app/Program.h"
#include "app/ReadMetadata.h"
#include "inspect/TargetFramework.h"
#include "platform/Process.h"

namespace {

int32_t Main(const std::vector<tarvel::platform::NativeString>& arguments) {
  // As many open folders as the hard limit allows, before the walk sizes
  // its budget.
  tarvel::platform::RaiseOpenFileLimit();
  // The framework names resolved so far; lives until the process ends.
  static tarvel::FrameworkCache framework_cache;
  return tarvel::app::Program::Main(arguments, [](const tarvel::app::FileToInspect& file, std::string& report) {
    return tarvel::app::ReadMetadata(file, framework_cache, report);
  });
}

}  // namespace

int main(int argc, char** argv) { return tarvel::platform::RunMain(argc, argv, Main); }
