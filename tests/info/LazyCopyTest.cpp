// Blocks of a file copied a chunk at a time as they are read: every real
// file of tests/data and every fuzz corpus and regression input, inspected
// and described with every metadata block copied lazily in 64-byte chunks,
// must give exactly what the whole copy gives. The seam sets each byte not
// read yet to 0xCC (and an AddressSanitizer build poisons it), so a read
// that reached bytes it never made present shows as a different answer, or
// stops the run.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/Exceptions.h"
#include "base/MemoryPoison.h"
#include "info/JsonLines.h"
#include "inspect/AssemblyDescription.h"
#include "inspect/Inspection.h"
#include "platform/File.h"
#include "platform/NativeString.h"
#include "reader/pe/BlockTestHook.h"
#include "reader/pe/FileStream.h"
#include "reader/pe/PEReader.h"
#include "support/Corpus.h"

namespace tarvel {
namespace {

std::vector<std::filesystem::path> InputFiles() {
  std::vector<std::filesystem::path> files;
  const auto add_below = [&files](const std::filesystem::path& root) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      const std::string extension = entry.path().extension().string();
      if (entry.is_regular_file() && extension != ".tsv" && extension != ".md") files.push_back(entry.path());
    }
  };
  add_below(TARVEL_TEST_DATA_DIR);
  add_below(std::filesystem::path(TARVEL_FUZZ_DIR) / "corpus");
  add_below(std::filesystem::path(TARVEL_FUZZ_DIR) / "regressions");
  std::sort(files.begin(), files.end());
  return files;
}

// The tool's answer and the description's line for the file, or the
// failure that ended either.
std::string Answers(const std::filesystem::path& path) {
  const platform::NativeString native = platform::FromDisplayText(path.string());
  std::string answers;
  try {
    FrameworkCache cache;
    std::string text;
    const auto kind = InspectFile(platform::File::OpenForSharedRead(native), cache, text);
    answers = std::to_string(static_cast<int>(kind)) + " " + text;
  } catch (const Exception& failure) {
    answers = std::string(failure.KindName()) + ": " + failure.Message();
  }
  answers += '\n';
  try {
    FrameworkCache cache;
    answers += info::DescriptionLine(path.string(), DescribeFile(native, cache));
  } catch (const Exception& failure) {
    answers += std::string(failure.KindName()) + ": " + failure.Message();
  }
  return answers;
}

class LazyCopyTest : public ::testing::Test {
 protected:
  void TearDown() override { ResetLazyCopyForTests(); }
};

TEST_F(LazyCopyTest, EveryInputReadsTheSameInTinyChunks) {
  const std::vector<std::filesystem::path> files = InputFiles();
  ASSERT_GT(files.size(), size_t{200});
  for (const std::filesystem::path& path : files) {
    SCOPED_TRACE(path.string());
    // No block lazy: every one copied whole.
    SetLazyCopyForTests(INT32_MAX, 13);
    const std::string whole = Answers(path);
    SetLazyCopyForTests(0, 6);
    EXPECT_EQ(Answers(path), whole);
  }
}

// The comparison above is worth something only if the blocks were lazy.
TEST_F(LazyCopyTest, TheSeamMakesAFilesMetadataLazy) {
  SetLazyCopyForTests(0, 6);
  const std::string path = testing::TestDataPath("edge-cs/edge-cs.dll");
  FileStream stream(platform::File::OpenForSharedRead(platform::FromDisplayText(path)));
  PEReader reader(&stream);
  const MemoryBlock content = reader.GetMetadataContent();
  ASSERT_NE(content.Fill(), nullptr);
  ASSERT_GT(content.Length(), 128);
#if !defined(TARVEL_POISONS_MEMORY)
  // Not read yet: the seam's mark (where the build poisons it, reading it
  // here would stop the run, as it must).
  EXPECT_EQ(content.Pointer()[100], 0xCC) << "a lazily copied block is read only where it is read";
#endif
  EXPECT_EQ(content.PeekUInt32(0), 0x424A5342u);  // "BSJB"
  // The pointer handed out by GetMetadataBlock may be read anywhere.
  const PEMemoryBlock block = reader.GetMetadataBlock();
  EXPECT_EQ(block.Pointer(), content.Pointer());
  EXPECT_NE(content.Pointer()[content.Length() - 1], 0xCC);
}

}  // namespace
}  // namespace tarvel
