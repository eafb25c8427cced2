#include "app/Program.h"
#include "platform/Exceptions.h"
#include "platform/Process.h"

namespace {

// Inspection lands in a later step; until then file and folder modes end
// honestly with this failure instead of printing made-up results.
std::optional<std::string> InspectionUnavailable(const tarvel::platform::NativeString&) {
  throw tarvel::NotSupportedException("Assembly inspection is not available in this build.");
}

int32_t Main(const std::vector<tarvel::platform::NativeString>& arguments) {
  return tarvel::app::Program::Main(arguments, InspectionUnavailable);
}

}  // namespace

int main(int argc, char** argv) { return tarvel::platform::RunMain(argc, argv, Main); }
