// The tool with a seam for tests of files cut short while read (mapping
// blocks above 1 MiB, BlockTestHook.h): after each view of a file is mapped, and before the reader reads it, the file
// is cut to the length given as the first argument (left alone when it has that length); with "+back" after the length
// the old bytes are then written back whole. With "--copied" first, the same is done after each block is copied out of
// the file instead. The tool's own arguments follow.
//   tarvel_cut_after_mapping [--copied] LENGTH[+back] [tool arguments...]

#include <cstdint>
#include <string>
#include <vector>

#include "app/Program.h"
#include "app/ReadMetadata.h"
#include "platform/File.h"
#include "platform/MappingTestHook.h"
#include "platform/Process.h"
#include "reader/pe/BlockTestHook.h"
#include "support/CutFile.h"

namespace {

using tarvel::platform::NativeString;

std::uintmax_t g_cut_length = 0;
bool g_write_back = false;

void CutShort(const tarvel::platform::File& file) {
  tarvel::testing::CutFileShort(file.FullPath(), g_cut_length, g_write_back);
}

int32_t Main(const std::vector<NativeString>& arguments) {
  const bool copied = !arguments.empty() && arguments.front() == "--copied";
  const auto cut = arguments.begin() + (copied ? 1 : 0);
  if (cut == arguments.end()) return 2;
  size_t digits = 0;
  g_cut_length = std::stoull(*cut, &digits);
  g_write_back = cut->substr(digits) == "+back";
  // Blocks above 1 MiB are mapped here, as they were by the tool before it
  // copied them lazily, so that the tests' mapped files stay small.
  tarvel::SetMemoryMapThresholdForTests(tarvel::kMemoryMapThresholdForTests);
  if (copied) {
    tarvel::SetBlockCopiedHook(CutShort);
  } else {
    tarvel::platform::SetViewMappedHook(CutShort);
  }
  static tarvel::FrameworkCache framework_cache;
  const std::vector<NativeString> tool_arguments(cut + 1, arguments.end());
  return tarvel::app::Program::Main(tool_arguments, [](const tarvel::app::FileToInspect& file, std::string& report) {
    return tarvel::app::ReadMetadata(file, framework_cache, report);
  });
}

}  // namespace

int main(int argc, char** argv) { return tarvel::platform::RunMain(argc, argv, Main); }
