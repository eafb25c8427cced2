// Files cut short while their metadata is mapped or copied. The tool runs
// as a child process through a seam (CutAfterMappingMain) that cuts the file
// between the mapping and the first read, so the pages the reader then
// touches have no backing, or right after a block was copied, so the copy
// may hold what the file no longer does: the process must not die, no line
// may come from those bytes, and the failure names the file.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "reader/pe/BlockTestHook.h"
#include "reader/pe/MemoryBlockProvider.h"
#include "support/Corpus.h"
#include "support/ImageBuilder.h"
#include "support/MetadataBuilder.h"
#include "support/MetadataTables.h"
#include "support/Subprocess.h"
#include "support/TempTree.h"

namespace tarvel::testing {
namespace {

using namespace ::tarvel::testing::tables;
using ::tarvel::detail::StreamMemoryBlockProvider;

constexpr size_t kPage = 4096;

std::vector<uint8_t> FrameworkBlob(std::string_view framework) {
  std::vector<uint8_t> blob{0x01, 0x00, static_cast<uint8_t>(framework.size())};
  blob.insert(blob.end(), framework.begin(), framework.end());
  blob.insert(blob.end(), {0x00, 0x00});
  return blob;
}

// An assembly of version 1.2.3.4 built for .NET 8 whose metadata is well
// above the mapping threshold: a blob nothing reads, a little larger than
// the threshold, comes first in the #Blob heap (the last stream), the
// framework value after it.
// Zeros in place of the value's page would read as an empty value, that is
// "Unknown": a wrong line, were it printed.
struct LargeAssembly {
  std::string bytes;
  size_t framework_offset = 0;  // file offset of the framework value
};

// `filler` is the size of the blob nothing reads.
LargeAssembly MakeLargeAssembly(size_t filler = size_t{kMemoryMapThresholdForTests} + 40000) {
  MetadataBuilder builder;
  const auto name = static_cast<uint32_t>(builder.AddString("TargetFrameworkAttribute"));
  const auto name_space = static_cast<uint32_t>(builder.AddString("System.Runtime.Versioning"));
  builder.AddBlob(std::vector<uint8_t>(filler, 0x55));
  const auto value = static_cast<uint32_t>(builder.AddBlob(FrameworkBlob(".NETCoreApp,Version=v8.0")));
  // The #Blob heap is past 64 KiB: its indexes take 4 bytes.
  builder.HeapSizes(0x04)
      .Rows(kTypeRef, {{0, name, name_space}})
      .Rows(kMemberRef, {{MemberRefParent(kParentTypeRef, 1), 0, 0}})
      .Rows(kCustomAttribute, {{HasCustomAttribute(kAssemblyTag, 1), ConstructorMemberRef(1), value}})
      .Rows(kAssembly, {{0, 1, 2, 3, 4, 0, 0, 0, 0}});
  BuiltMetadata metadata = builder.Build();
  const TestImage image = ImageBuilder().Metadata(metadata.bytes).Build();
  LargeAssembly assembly;
  assembly.bytes.assign(image.bytes.begin(), image.bytes.end());
  assembly.framework_offset = image.metadata_offset + static_cast<size_t>(metadata.stream_offsets.at("#Blob")) + value;
  return assembly;
}

ProcessResult RunCut(const std::string& cut, const std::vector<std::string>& arguments, bool copied = false) {
  std::vector<std::string> all;
  if (copied) all.emplace_back("--copied");
  all.push_back(cut);
  all.insert(all.end(), arguments.begin(), arguments.end());
  ProcessResult result = RunProcess(TARVEL_CUT_EXECUTABLE, all);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.signal, 0) << "no death by a signal";
  return result;
}

// The top-level description of the failure: kind and message, the file
// whose inspection it ended (absolute), then where.
void ExpectCutShortFailure(const std::string& error, const std::string& path) {
  const std::string named = "IOException: Unexpected stream end.\r\n   while inspecting '" + path + "'\r\n";
  ASSERT_EQ(error.substr(0, named.size()), named) << error;
  EXPECT_TRUE(std::regex_match(error.substr(named.size()), std::regex("   at [^\r\n]+\r\n"))) << error;
}

TEST(ChangingFileTest, MappedBlockOfAFileCutShortFailsAsAShortRead) {
  const LargeAssembly assembly = MakeLargeAssembly();
  ASSERT_GT(assembly.bytes.size(), size_t{kMemoryMapThresholdForTests} + kPage) << "the metadata block must be mapped";
  struct Case {
    const char* name;
    std::string cut;  // the seam's argument: the length, "+back" to write the bytes back
    bool fails;
  };
  const auto at = [](size_t length) { return std::to_string(length); };
  const Case cases[] = {
      // The seam runs but leaves the file whole: the ordinary line.
      {"not cut", at(assembly.bytes.size()), false},
      // Only the framework value's page goes: the reader would conclude
      // "Unknown" from the zeros and succeed.
      {"framework value cut off", at(assembly.framework_offset - assembly.framework_offset % kPage), true},
      // The same cut inside a page: the page that holds the new end of the
      // file stays mapped, and reads as zeros past that end without a fault.
      {"framework value cut off inside its page", at(assembly.framework_offset), true},
      // All metadata goes: the reader would call the image malformed.
      {"metadata cut off", at(kPage), true},
      {"emptied", at(0), true},
      // Cut and written back whole before the first read: the bytes are the
      // file's again, but a view cannot tell which state it showed.
      {"cut and written back", at(assembly.framework_offset) + "+back", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    tree.Touch("large.dll", assembly.bytes);
    const ProcessResult file_mode = RunCut(c.cut, {tree.Path("large.dll")});
    if (c.fails) {
      EXPECT_EQ(file_mode.exit_status, 1) << "-2147483648 at exit";
      EXPECT_EQ(file_mode.output, "");
      ExpectCutShortFailure(file_mode.error, tree.Path("large.dll"));
    } else {
      EXPECT_EQ(file_mode.exit_status, 0);
      EXPECT_EQ(file_mode.output, ".NET Core 8.0, v1.2.3.4\r\n");
      EXPECT_EQ(file_mode.error, "");
    }

    // In a scan the lines before the file stay and the run ends there. The
    // small assembly's block is copied, so the seam never cuts it.
    tree.Touch("a/small.dll", ReadWholeFile(TestDataPath("synthetic/netcoreapp60-display.dll")));
    tree.Touch("a/b/large.dll", assembly.bytes);
    const ProcessResult scan = RunCut(c.cut, {"-r", "-d", tree.Path("a")});
    const std::string first_line = "1. " + tree.Path("a/small.dll") + ": .NET Core 6.0, v6.0.0.0\r\n";
    if (c.fails) {
      EXPECT_EQ(scan.exit_status, 1);
      EXPECT_EQ(scan.output, first_line);
      ExpectCutShortFailure(scan.error, tree.Path("a/b/large.dll"));
    } else {
      EXPECT_EQ(scan.exit_status, 0);
      EXPECT_EQ(scan.output, first_line + "2. " + tree.Path("a/b/large.dll") + ": .NET Core 8.0, v1.2.3.4\r\n");
      EXPECT_EQ(scan.error.rfind("Count: 2, Elapsed: ", 0), 0u) << scan.error;
    }
  }
}

// A block copied out of the file, and the file cut or written right after:
// the copy may hold zeros the file never had (a read racing a truncation),
// so whatever the reader concludes from it is dropped, on the success path
// and the malformed-image path alike, and the file fails as a block that
// came up short. Run by a relative path too, so the name shown is the
// absolute one.
TEST(ChangingFileTest, CopiedBlockOfAFileChangedAfterTheCopyFailsAsAShortRead) {
  // 80 KiB, its metadata block below the mapping threshold: copied.
  const std::string assembly = ReadWholeFile(TestDataPath("libhexbox1.5-cil/Be.Windows.Forms.HexBox.dll"));
  ASSERT_GT(assembly.size(), kPage);
  ASSERT_LT(assembly.size(), size_t{kMemoryMapThresholdForTests});
  struct Case {
    const char* name;
    std::string cut;  // the seam's argument: the length, "+back" to write the bytes back
    bool fails;
  };
  const auto at = [](size_t length) { return std::to_string(length); };
  const Case cases[] = {
      {"not cut", at(assembly.size()), false},
      // Headers and metadata copied whole, then the file is cut below them.
      {"cut below the copied bytes", at(kPage / 2), true},
      {"emptied", at(0), true},
      // Past every byte read: the file's length passes, its time does not.
      {"cut past the copied bytes", at(assembly.size() - 1), true},
      {"cut and written back", at(kPage / 2) + "+back", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    tree.Touch("small.dll", assembly);
    const ProcessResult file_mode = RunCut(c.cut, {tree.Path("small.dll")}, /*copied=*/true);
    if (c.fails) {
      EXPECT_EQ(file_mode.exit_status, 1);
      EXPECT_EQ(file_mode.output, "");
      ExpectCutShortFailure(file_mode.error, tree.Path("small.dll"));
    } else {
      EXPECT_EQ(file_mode.exit_status, 0);
      EXPECT_EQ(file_mode.output, ".NET Framework 4.5, v1.5.0.0\r\n");
      EXPECT_EQ(file_mode.error, "");
    }

    // In a scan, a file that is no image comes first and is left alone.
    tree.Touch("a/1.txt", "text").Touch("a/b/small.dll", assembly);
    ProcessOptions in_tree;
    in_tree.working_directory = tree.Root();
    std::vector<std::string> all{"--copied", c.cut, "-r", "a"};
    const ProcessResult scan = RunProcess(TARVEL_CUT_EXECUTABLE, all, in_tree);
    EXPECT_EQ(scan.signal, 0);
    if (c.fails) {
      EXPECT_EQ(scan.exit_status, 1);
      EXPECT_EQ(scan.output, "");
      ExpectCutShortFailure(scan.error, tree.Path("a/b/small.dll"));
    } else {
      EXPECT_EQ(scan.exit_status, 0);
      EXPECT_EQ(scan.output, "1. a/b/small.dll: .NET Framework 4.5, v1.5.0.0\r\n");
      EXPECT_EQ(scan.error, "");
    }
  }
}

// A metadata block between the lazy-copy and the mapping thresholds, in a
// folder scan (whose first read of the file finds it in memory), is read a
// chunk at a time as the reader reaches it; the seam cuts the file after
// each chunk it reads, so a later chunk (the framework value's, far behind
// the root and the tables) comes up short, or the file's change is told
// afterwards: the file fails as a copy that came up short does, and no line
// comes from the bytes. Given as the path, the block is copied whole, and
// the outcome is the same.
TEST(ChangingFileTest, LazilyCopiedBlockOfAFileCutWhileReadFailsAsAShortRead) {
  const LargeAssembly assembly = MakeLargeAssembly(size_t{4} * StreamMemoryBlockProvider::kLazyCopyThreshold);
  ASSERT_LT(assembly.bytes.size(), size_t{kMemoryMapThresholdForTests});
  ASSERT_GT(assembly.framework_offset, size_t{4} * StreamMemoryBlockProvider::kLazyCopyThreshold);
  struct Case {
    const char* name;
    std::string cut;
    bool fails;
  };
  const auto at = [](size_t length) { return std::to_string(length); };
  const Case cases[] = {
      {"not cut", at(assembly.bytes.size()), false},
      // The framework value's chunk is read after the cut and ends early.
      {"framework value cut off", at(assembly.framework_offset - 1), true},
      {"metadata cut off behind its first chunk", at(3 * kPage), true},
      // Every chunk reads whole; the file's time tells the change.
      {"cut past every byte read", at(assembly.bytes.size() - 1), true},
      {"cut and written back", at(assembly.framework_offset - 1) + "+back", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    tree.Touch("a/lazy.dll", assembly.bytes);
    const ProcessResult file_mode = RunCut(c.cut, {tree.Path("a/lazy.dll")}, /*copied=*/true);
    tree.Touch("a/lazy.dll", assembly.bytes);
    ProcessOptions in_tree;
    in_tree.working_directory = tree.Root();
    const ProcessResult scan = RunProcess(TARVEL_CUT_EXECUTABLE, {"--copied", c.cut, "-r", "a"}, in_tree);
    EXPECT_EQ(scan.signal, 0);
    if (c.fails) {
      EXPECT_EQ(file_mode.exit_status, 1);
      EXPECT_EQ(file_mode.output, "");
      ExpectCutShortFailure(file_mode.error, tree.Path("a/lazy.dll"));
      EXPECT_EQ(scan.exit_status, 1);
      EXPECT_EQ(scan.output, "");
      ExpectCutShortFailure(scan.error, tree.Path("a/lazy.dll"));
    } else {
      EXPECT_EQ(file_mode.exit_status, 0);
      EXPECT_EQ(file_mode.output, ".NET Core 8.0, v1.2.3.4\r\n");
      EXPECT_EQ(file_mode.error, "");
      EXPECT_EQ(scan.exit_status, 0);
      EXPECT_EQ(scan.output, "1. a/lazy.dll: .NET Core 8.0, v1.2.3.4\r\n");
      EXPECT_EQ(scan.error, "");
    }
  }
}

// A malformed image whose bytes changed after they were copied: its
// malformed-image line, concluded from bytes read after the file's status
// was taken, is dropped as well. A module read whole by the first read,
// before the status, was the file as it then was: its line stands.
TEST(ChangingFileTest, MalformedImageChangedAfterTheCopyFailsInsteadOfItsLine) {
  const std::string module = ReadWholeFile(TestDataPath("synthetic/plain.netmodule"));
  ASSERT_LT(module.size(), kPage);
  // An 80 KiB assembly whose metadata signature is spoiled: malformed, and
  // its metadata block lies past the first read.
  std::string spoiled = ReadWholeFile(TestDataPath("libhexbox1.5-cil/Be.Windows.Forms.HexBox.dll"));
  const size_t signature = spoiled.find("BSJB");
  ASSERT_NE(signature, std::string::npos);
  ASSERT_GT(signature, kPage);
  spoiled[signature] = 'X';
  struct Case {
    const char* name;
    const std::string* bytes;
    bool fails;
  };
  const Case kCases[] = {
      {"module read whole before the status", &module, false},
      {"metadata read after the status", &spoiled, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    tree.Touch("malformed.dll", *c.bytes);
    const std::string path = tree.Path("malformed.dll");
    const ProcessResult whole = RunCut(std::to_string(c.bytes->size()), {path}, /*copied=*/true);
    ASSERT_EQ(whole.exit_status, 0);
    ASSERT_EQ(whole.output, "\r\n");
    ASSERT_EQ(whole.error.rfind(path + ": ", 0), 0u) << whole.error;
    const ProcessResult cut = RunCut("100", {path}, /*copied=*/true);
    if (c.fails) {
      EXPECT_EQ(cut.exit_status, 1);
      EXPECT_EQ(cut.output, "");
      ExpectCutShortFailure(cut.error, path);
    } else {
      EXPECT_EQ(cut.exit_status, whole.exit_status);
      EXPECT_EQ(cut.output, whole.output);
      EXPECT_EQ(cut.error, whole.error);
    }
  }
}

}  // namespace
}  // namespace tarvel::testing
