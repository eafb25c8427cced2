// The inspection of one image read from a file, with every metadata block
// copied lazily in 64-byte chunks and the bytes of chunks not read yet set
// to 0xCC, against the inspection of the same bytes held in memory: both
// must give the same outcome, or end with the same failure. A read that
// reached bytes it never made present answers differently (an
// AddressSanitizer build also stops at the poisoned byte).

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "FuzzTarget.h"
#include "inspect/Inspection.h"
#include "platform/NativeString.h"
#include "reader/pe/BlockTestHook.h"

namespace tarvel::fuzz {
namespace {

// The outcome, or the failure that ended the inspection, as one text.
template <typename InspectBody>
std::string Answer(InspectBody&& inspect) {
  try {
    const InspectionOutcome outcome = inspect();
    return std::to_string(static_cast<int>(outcome.kind)) + " " + outcome.text;
  } catch (const Exception& failure) {
    return std::string(failure.KindName()) + ": " + failure.Message();
  }
}

// One scratch file for the process, named at random, so that runs side by
// side (libFuzzer's -jobs) each write their own; removed at exit.
class ScratchFile {
 public:
  ScratchFile() {
    std::random_device random;
    path_ = std::filesystem::temp_directory_path() /
            ("tarvel-inspect-file-" + std::to_string(random()) + "-" + std::to_string(random()));
  }
  ~ScratchFile() {
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;
  const std::filesystem::path& Path() const noexcept { return path_; }

 private:
  std::filesystem::path path_;
};

void InspectBothWays(std::span<const uint8_t> bytes) {
  SetLazyCopyForTests(0, 6);
  static const ScratchFile scratch;
  const std::filesystem::path& path = scratch.Path();
  {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    Require(file.good(), "the scratch file is written");
  }
  const std::string from_file = Answer([&] {
    FrameworkCache cache;
    return InspectFile(platform::FromDisplayText(path.string()), cache);
  });
  const std::string from_memory = Answer([&] {
    FrameworkCache cache;
    return InspectImageBytes(bytes, cache);
  });
  Require(from_file == from_memory, "a file copied lazily reads as its bytes in memory do");
}

}  // namespace
}  // namespace tarvel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return tarvel::fuzz::RunInput([&] { tarvel::fuzz::InspectBothWays({data, size}); });
}
