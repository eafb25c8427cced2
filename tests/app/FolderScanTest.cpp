// End-to-end runs of the tool with a stand-in inspector (FakeInspectorMain).

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/Subprocess.h"
#include "support/TempTree.h"

namespace tarvel::app {
namespace {

using testing::OutputTarget;
using testing::ProcessOptions;
using testing::ProcessResult;
using testing::RunProcess;
using testing::TempTree;

// Each test starts the tool through here, so a hang or a crash fails the test that caused it. The
// checks are EXPECT, not ASSERT: the result still goes back for the caller's own comparisons.
ProcessResult RunFake(const std::vector<std::string>& arguments, const ProcessOptions& options = {}) {
  ProcessResult result = RunProcess(TARVEL_FAKE_EXECUTABLE, arguments, options);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.signal, 0);
  return result;
}

// One relevant file per folder keeps the expected order independent of the
// file system's order within a folder.
void BuildChain(TempTree& tree) {
  tree.Touch("t.txt", "plain text").Touch("a.dll", "ASM:.NET Core 8.0, v1.0.0.0");
  tree.Touch("sub/bad.dll", "BAD").Touch("sub/sub2/b.dll", "ASM:Unknown, v0.0.0.0");
}

TEST(FolderScanTest, NumbersAssembliesOnlyAndMalformedLinesKeepTheirPlace) {
  TempTree tree;
  BuildChain(tree);
  ProcessOptions merged;
  // With both streams merged into result.error, the place of the error line between the two report
  // lines can be checked.
  merged.output = OutputTarget::kMerged;
  const ProcessResult result = RunFake({"-r", tree.Root()}, merged);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.error, "1. " + tree.Path("a.dll") + ": .NET Core 8.0, v1.0.0.0\r\n" + tree.Path("sub/bad.dll") +
                              ": Image is too small.\r\n" + "2. " + tree.Path("sub/sub2/b.dll") +
                              ": Unknown, v0.0.0.0\r\n");
}

TEST(FolderScanTest, NumbersRunOverOneFolderInListingOrder) {
  TempTree tree;
  tree.Touch("1.txt", "text").Touch("2.dll", "ASM:A").Touch("3.dll", "MZ native").Touch("4.dll", "ASM:B");
  const ProcessResult result = RunFake({tree.Root()});
  EXPECT_EQ(result.exit_status, 0);
  // The file system may list 2.dll and 4.dll either way round, so the order is taken from the
  // output and the whole text then compared. The numbers must still be 1 and 2: the files that are
  // not assemblies use none up.
  const bool two_first = result.output.find("2.dll") < result.output.find("4.dll");
  const std::string first = two_first ? "2.dll: A" : "4.dll: B";
  const std::string second = two_first ? "4.dll: B" : "2.dll: A";
  EXPECT_EQ(result.output, "1. " + tree.Path(first) + "\r\n2. " + tree.Path(second) + "\r\n");
  EXPECT_EQ(result.error, "");
}

TEST(FolderScanTest, PathsAsTypedAndSwitches) {
  TempTree tree;
  tree.Touch("tools/a.dll", "ASM:A").Touch("tools/sub/b.dll", "ASM:B").Touch("tools/.h.dll", "ASM:H");
  tree.Touch("tools/.hidden/c.dll", "ASM:C");
  struct Case {
    std::vector<std::string> arguments;
    std::string output;
  };
  // Switches may stand on either side of the path. The path stays as typed, ".." included, and a
  // slash is added only where it does not end in one: "tools" and "tools/" both give
  // "tools/a.dll". The hidden .h.dll and .hidden/c.dll appear in no case.
  const Case cases[] = {
      {{"tools", "-r"}, "1. tools/a.dll: A\r\n2. tools/sub/b.dll: B\r\n"},
      {{"-r", "tools/"}, "1. tools/a.dll: A\r\n2. tools/sub/b.dll: B\r\n"},
      {{"tools/"}, "1. tools/a.dll: A\r\n"},
      {{"-r", "./tools/../tools"}, "1. ./tools/../tools/a.dll: A\r\n2. ./tools/../tools/sub/b.dll: B\r\n"},
      {{"tools/sub", "-d"}, "1. tools/sub/b.dll: B\r\n"},
  };
  ProcessOptions options;
  options.working_directory = tree.Root();
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    const ProcessResult result = RunFake(c.arguments, options);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, c.output);
  }
  options.working_directory = tree.Path("tools");
  EXPECT_EQ(RunFake({".", "-r"}, options).output, "1. ./a.dll: A\r\n2. ./sub/b.dll: B\r\n");
}

TEST(FolderScanTest, CountLineWithDebug) {
  TempTree tree;
  BuildChain(tree);
  const ProcessResult result = RunFake({"-d", "-r", tree.Root()});
  EXPECT_EQ(result.exit_status, 0);
  const std::string bad_line = tree.Path("sub/bad.dll") + ": Image is too small.\r\n";
  // ASSERT, because the substr below throws std::out_of_range when the error text is shorter than
  // bad_line.
  ASSERT_EQ(result.error.substr(0, bad_line.size()), bad_line);
  const std::string count_line = result.error.substr(bad_line.size());
  // bad.dll is not counted, hence 2 for three .dll files. The seven-digit fraction is optional
  // because whole seconds are shown without one. regex_match takes the whole string, so nothing
  // may follow the count line.
  EXPECT_TRUE(std::regex_match(count_line, std::regex("Count: 2, Elapsed: \\d\\d:\\d\\d:\\d\\d(\\.\\d{7})?\r\n")))
      << count_line;
}

TEST(FolderScanTest, FailureEndsTheScanWithoutCountLine) {
  struct Case {
    const char* content;
    std::string description_start;
  };
  TempTree tree;
  const Case cases[] = {
      {"LOCKED", "IOException: The process cannot access the file '" + tree.Path("sub/locked.dll") +
                     "' because it is being used by another process.\r\n"
                     "   while inspecting '" +
                     tree.Path("sub/locked.dll") + "'\r\n   at "},
      {"ALLOC", "std::bad_alloc: std::bad_alloc\r\n   while inspecting '" + tree.Path("sub/locked.dll") + "'\r\n"},
  };
  // Breadth first, sub/locked.dll comes after a.dll and before sub/sub2/b.dll: the line for a.dll
  // shows that earlier results are kept, the absent line for b.dll that the scan stopped.
  tree.Touch("a.dll", "ASM:A").Touch("sub/sub2/b.dll", "ASM:B");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    tree.Touch("sub/locked.dll", c.content);
    const ProcessResult result = RunFake({"-r", "-d", tree.Root()});
    // A POSIX exit status keeps the low eight bits, and those of -2147483648 are all 0, which
    // would read as success; the failure has to arrive as 1.
    EXPECT_EQ(result.exit_status, 1) << "-2147483648 at exit";
    EXPECT_EQ(result.output, "1. " + tree.Path("a.dll") + ": A\r\n");
    EXPECT_EQ(result.error.rfind(c.description_start, 0), 0u) << result.error;
    EXPECT_EQ(result.error.find("Count:"), std::string::npos);
    EXPECT_EQ(result.error.substr(result.error.size() - 2), "\r\n");
  }
}

TEST(FolderScanTest, LinkCyclesFifosAndHiddenEntriesNeitherHangNorRepeat) {
  TempTree tree;
  // sub/up leads back to the root, so a walk that did not recognise folders it had met would go
  // round through sub/up/sub/up. Opening a FIFO for reading normally blocks until a writer comes,
  // so inspecting one could run into the timeout.
  tree.Touch("a.dll", "ASM:A").Touch("sub/b.dll", "ASM:B").Symlink("sub/up", "..").MakeFifo("fifo");
  tree.MakeFifo("sub/fifo").Symlink(".dangling", "nowhere").Touch(".h.dll", "ASM:H");
  const ProcessResult result = RunFake({"-r", tree.Root()});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output, "1. " + tree.Path("a.dll") + ": A\r\n2. " + tree.Path("sub/b.dll") + ": B\r\n");
  EXPECT_EQ(result.error, "");
}

TEST(FolderScanTest, UnreadableSubfolderIsPassedOver) {
  if (::geteuid() == 0) GTEST_SKIP() << "root is never refused";
  TempTree tree;
  tree.Touch("a.dll", "ASM:A").Touch("locked/b.dll", "ASM:B").SetMode("locked", 0);
  const ProcessResult result = RunFake({"-r", tree.Root()});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output, "1. " + tree.Path("a.dll") + ": A\r\n");
}

TEST(FolderScanTest, MoreSubfoldersThanTheOpenFileLimit) {
  TempTree tree;
  for (int i = 0; i < 300; ++i) {
    tree.Touch(std::string("f").append(std::to_string(i)).append("/a.dll"),
               std::string("ASM:").append(std::to_string(i)));
    if (i % 10 == 0) tree.Touch(std::string("f").append(std::to_string(i)).append("/deeper/b.dll"), "ASM:deep");
  }
  const ProcessResult unlimited = RunFake({"-r", tree.Root()});
  ASSERT_EQ(unlimited.exit_status, 0);
  // 300 files named a.dll and a b.dll in each tenth folder, 30 of them, make 330. Without this
  // check two outputs cut short alike would compare equal.
  ASSERT_NE(unlimited.output.find("330. "), std::string::npos);
  ProcessOptions limited;
  // Far fewer descriptors than the 300 sibling folders: they cannot all wait open, yet the lines
  // and their order must match the run without a limit.
  limited.open_file_limit = 64;
  const ProcessResult result = RunFake({"-r", tree.Root()}, limited);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.output, unlimited.output);
}

TEST(FolderScanTest, ClosedStandardOutputDropsReportLines) {
  TempTree tree;
  BuildChain(tree);
  // Writing to a pipe without a reader raises SIGPIPE, which by default kills the process;
  // RunFake's signal check would show that.
  for (OutputTarget target : {OutputTarget::kClosed, OutputTarget::kClosedPipe}) {
    SCOPED_TRACE(static_cast<int>(target));
    ProcessOptions options;
    options.output = target;
    const ProcessResult result = RunFake({"-r", "-d", tree.Root()}, options);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_NE(result.error.find("\r\nCount: 2, Elapsed: "), std::string::npos) << result.error;
  }
}

// Another process may make the shared pipe non-blocking: a full pipe then
// makes the write wait for the reader instead of ending the run.
TEST(FolderScanTest, NonBlockingStandardOutputWithASlowReaderGetsEveryLine) {
  TempTree tree;
  const std::string text(1000, 'v');
  for (int i = 0; i < 400; ++i) tree.Touch("f" + std::to_string(i) + ".dll", "ASM:" + text);
  const ProcessResult blocking = RunFake({"-d", tree.Root()});
  ASSERT_EQ(blocking.exit_status, 0);
  // 400 lines of over 1000 characters come to more than 400,000 bytes, above the 393,216 asked for
  // here, so the second run has plenty to fill its pipe with.
  ASSERT_GT(blocking.output.size(), size_t{6 * 65536}) << "several pipe-fulls";
  ProcessOptions options;
  options.output = OutputTarget::kNonBlockingPipe;
  options.output_read_delay_milliseconds = 2;
  const ProcessResult result = RunFake({"-d", tree.Root()}, options);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output, blocking.output);
  EXPECT_EQ(result.error.rfind("Count: 400, Elapsed: ", 0), 0u) << result.error;
}

// Names for two sibling folders that the file system lists as "p" first,
// then the returned name: the order decides whether the trigger below
// fires while the other folder waits open. Tries names (and the order of
// making them) until the listing agrees.
std::string MakeFoldersListedAfterP(TempTree& tree) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    const std::string q = "q" + std::to_string(attempt);
    if (attempt % 2 == 0) {
      tree.MakeFolders("p").MakeFolders(q);
    } else {
      tree.MakeFolders(q).MakeFolders("p");
    }
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(tree.Root())) {
      names.push_back(entry.path().filename().string());
    }
    // The comparison wants these two entries and no others, so the tree has to be empty on entry;
    // the caller adds its files afterwards.
    if (names == std::vector<std::string>{"p", q}) return q;
    std::filesystem::remove_all(tree.Path("p"));
    std::filesystem::remove_all(tree.Path(q));
  }
  ADD_FAILURE() << "no pair of names listed in the needed order";
  return "q";
}

// "p/v" is opened while "p" is read and waits in the queue; the trigger in
// the sibling read next removes or renames it before its turn. A removed
// folder gives nothing more, a renamed one is read through its descriptor
// and its files are opened relative to it, under the path as met.
TEST(FolderScanTest, WaitingFolderRemovedOrRenamedAfterItWasOpened) {
  struct Case {
    const char* name;
    std::string (*trigger)(const TempTree& tree);
    bool read_through;
  };
  // "moved" lies in the root, which has been listed whole by the time the trigger fires, so the
  // walk does not meet it as a new folder.
  const Case cases[] = {
      {"removed", [](const TempTree& tree) { return "REMOVE:" + tree.Path("p/v"); }, false},
      {"renamed", [](const TempTree& tree) { return "RENAME:" + tree.Path("p/v") + "|" + tree.Path("moved"); }, true},
      {"parent renamed", [](const TempTree& tree) { return "RENAME:" + tree.Path("p") + "|" + tree.Path("moved"); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree tree;
    const std::string q = MakeFoldersListedAfterP(tree);
    tree.Touch("p/v/a.dll", "ASM:A").Touch("p/v/w/b.dll", "ASM:B").Touch(q + "/trigger.dll", c.trigger(tree));
    const ProcessResult result = RunFake({"-r", tree.Root()});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, c.read_through
                                 ? "1. " + tree.Path("p/v/a.dll") + ": A\r\n2. " + tree.Path("p/v/w/b.dll") + ": B\r\n"
                                 : "");
    EXPECT_EQ(result.error, "");
  }
}

TEST(FileModeTest, WritesTheResultOrAnEmptyLine) {
  TempTree tree;
  tree.Touch("asm.dll", "ASM:.NET Framework 4.5, v1.0.0.0").Touch("plain.txt", "hello").Touch("bad.dll", "BAD");
  struct Case {
    const char* name;
    std::string output;
    std::string error;
  };
  // A file named directly gives its result without number or path. One that is no assembly, or is
  // malformed, still gets an empty line on standard output; the malformed one adds a message under
  // the path as typed.
  const Case cases[] = {
      {"asm.dll", ".NET Framework 4.5, v1.0.0.0\r\n", ""},
      {"plain.txt", "\r\n", ""},
      {"bad.dll", "\r\n", "bad.dll: Image is too small.\r\n"},
  };
  ProcessOptions options;
  options.working_directory = tree.Root();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The switches are accepted but change nothing for a single file: -d adds no count line, as
    // comparing the whole error text shows.
    const ProcessResult result = RunFake({"-r", c.name, "-d"}, options);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.error, c.error);
  }
}

}  // namespace
}  // namespace tarvel::app
