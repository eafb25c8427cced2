// The built tool run as a child process over the real files in tests/data
// and over trees made in a temporary folder: standard output, standard error
// and the exit status, byte for byte.

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/Corpus.h"
#include "support/ExpectedOutput.h"
#include "support/ImageBuilder.h"
#include "support/MetadataBuilder.h"
#include "support/Subprocess.h"
#include "support/TempTree.h"

namespace tarvel::testing {
namespace {

const std::string kTarvel = TARVEL_EXECUTABLE;

// Names in the folder in the order the file system lists them, which is the
// order the scan must follow.
std::vector<std::string> ListingOrder(const std::string& folder) {
  std::vector<std::string> names;
  DIR* listing = ::opendir(folder.c_str());
  if (listing == nullptr) return names;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(listing);
  return names;
}

// Test files by role, with what the tool prints for each.
struct Sample {
  const char* data_path;
  const char* report;  // the report text, or nullptr
  const char* error;   // the message on standard error, or nullptr
};
const Sample kAssemblyA{"synthetic/netcoreapp60-display.dll", ".NET Core 6.0, v6.0.0.0", nullptr};
const Sample kAssemblyB{"edge-cs/edge-cs.dll", ".NET Framework 4.5, v1.0.0.0", nullptr};
const Sample kNoNamedArguments{"synthetic/no-named-args.dll", ".NET Standard 2.0, v1.0.0.0", nullptr};
const Sample kNative{"native-mingw/hello32.exe", nullptr, nullptr};
const Sample kText{"nonpe/pixel2.png", nullptr, nullptr};
const Sample kMalformed{"nonpe/mz-62-bytes.exe", nullptr, "Image is too small."};
const Sample kModule{"synthetic/plain.netmodule", nullptr, "Metadata image doesn't represent an assembly."};

TEST(EndToEndTest, FileModePrintsWhatTheCorpusRecords) {
  const std::vector<CorpusRow> corpus = ReadCorpus();
  ASSERT_GT(corpus.size(), 30u);
  for (const CorpusRow& row : corpus) {
    SCOPED_TRACE(row["path"]);
    const std::string path = TestDataPath(row["path"]);
    const ProcessResult result = RunProcess(kTarvel, {path});
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, row["expected_output"] + "\r\n");
    EXPECT_EQ(result.error, row["expected_stderr"].empty() ? "" : path + ": " + row["expected_stderr"] + "\r\n");
  }
}

TEST(EndToEndTest, FolderScanOfTheCorpusNumbersExactlyTheAssemblies) {
  std::map<std::string, std::string> expected_reports;
  std::set<std::string> expected_errors;
  for (const CorpusRow& row : ReadCorpus()) {
    const std::string path = TestDataPath(row["path"]);
    if (!row["expected_output"].empty()) expected_reports[path] = row["expected_output"];
    if (!row["expected_stderr"].empty()) expected_errors.insert(path + ": " + row["expected_stderr"] + "\r");
  }
  const ProcessResult result = RunProcess(kTarvel, {"-r", TestDataPath("")});
  EXPECT_EQ(result.exit_status, 0);

  // TestDataPath("") ends with a separator, so the paths come out as above.
  std::map<std::string, std::string> reports;
  std::istringstream lines(result.output);
  std::string line;
  int number = 0;
  const std::regex report_line(R"((\d+)\. (.*): (.*)\r)");
  while (std::getline(lines, line)) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, report_line)) << line;
    EXPECT_EQ(std::stoi(match[1]), ++number);
    reports[match[2]] = match[3];
  }
  EXPECT_EQ(reports, expected_reports);

  std::set<std::string> errors;
  std::istringstream error_lines(result.error);
  while (std::getline(error_lines, line)) errors.insert(line);
  EXPECT_EQ(errors, expected_errors);
}

// Assemblies, a native program, a picture, a malformed image and a module
// without an Assembly row side by side: only assemblies are numbered, each
// message stands on standard error between the lines around it, and the scan
// goes on to the end.
TEST(EndToEndTest, MixedFolderInListingOrder) {
  TempTree tree;
  const std::map<std::string, Sample> files = {
      {"a.dll", kAssemblyA},  {"b.dll", kAssemblyB},   {"c.dll", kNoNamedArguments}, {"native.exe", kNative},
      {"picture.png", kText}, {"bad.exe", kMalformed}, {"mod.netmodule", kModule},   {"d.dll", kAssemblyA},
  };
  for (const auto& [name, sample] : files) tree.Touch(name, ReadWholeFile(TestDataPath(sample.data_path)));

  std::string expected;
  int number = 0;
  for (const std::string& name : ListingOrder(tree.Root())) {
    const Sample& sample = files.at(name);
    const std::string path = tree.Path(name);
    if (sample.report != nullptr) expected += std::to_string(++number) + ". " + path + ": " + sample.report + "\r\n";
    if (sample.error != nullptr) expected += path + ": " + sample.error + "\r\n";
  }
  ASSERT_EQ(number, 4);
  ProcessOptions merged;
  merged.output = OutputTarget::kMerged;
  const ProcessResult result = RunProcess(kTarvel, {tree.Root()}, merged);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.error, expected);
}

// Files directly in the root first, then those of each sub-folder in the
// order the sub-folders were met, then the next level.
TEST(EndToEndTest, RecursiveScanIsBreadthFirst) {
  TempTree tree;
  const std::string assembly = ReadWholeFile(TestDataPath(kAssemblyA.data_path));
  tree.Touch("s1/deep/z.dll", assembly).Touch("s2/w.dll", assembly).Touch("s1/y.dll", assembly);
  tree.Touch("x.dll", assembly).Touch("s3/deeper/v.dll", assembly);

  std::vector<std::string> expected_paths{tree.Path("x.dll")};
  std::vector<std::string> second_level;
  for (const std::string& folder : ListingOrder(tree.Root())) {
    if (folder == "x.dll") continue;
    for (const std::string& name : ListingOrder(tree.Path(folder))) {
      if (name.ends_with(".dll")) {
        expected_paths.push_back(tree.Path(folder + "/" + name));
      } else {
        for (const std::string& deeper : ListingOrder(tree.Path(folder + "/" + name))) {
          second_level.push_back(tree.Path(folder + "/" + name + "/" + deeper));
        }
      }
    }
  }
  expected_paths.insert(expected_paths.end(), second_level.begin(), second_level.end());
  std::string expected;
  for (size_t i = 0; i < expected_paths.size(); ++i) {
    expected += std::to_string(i + 1) + ". " + expected_paths[i] + ": " + kAssemblyA.report + "\r\n";
  }
  const ProcessResult recursive = RunProcess(kTarvel, {"-r", tree.Root()});
  EXPECT_EQ(recursive.exit_status, 0);
  EXPECT_EQ(recursive.output, expected);

  const ProcessResult flat = RunProcess(kTarvel, {tree.Root()});
  EXPECT_EQ(flat.output, "1. " + tree.Path("x.dll") + ": " + kAssemblyA.report + "\r\n");
}

// The report shows the path as typed: relative stays relative, a trailing
// separator does not double, and hidden files and folders are passed over.
TEST(EndToEndTest, PathsAsTypedAndHiddenEntries) {
  TempTree tree;
  const std::string assembly = ReadWholeFile(TestDataPath(kAssemblyA.data_path));
  tree.Touch("Tools/a.dll", assembly).Touch("Tools/sub/b.dll", assembly);
  tree.Touch("Tools/.hidden.dll", assembly).Touch("Tools/.cache/c.dll", assembly);
  struct Case {
    const char* path;
    const char* working_directory;
    const char* first;
    const char* second;
  };
  const Case kCases[] = {
      {"Tools", "", "Tools/a.dll", "Tools/sub/b.dll"},
      {"Tools/", "", "Tools/a.dll", "Tools/sub/b.dll"},
      {"Tools//", "", "Tools//a.dll", "Tools//sub/b.dll"},
      {".", "Tools", "./a.dll", "./sub/b.dll"},
      {"./", "Tools", "./a.dll", "./sub/b.dll"},
      {"..", "Tools/sub", "../a.dll", "../sub/b.dll"},
      {"sub/../../Tools", "Tools", "sub/../../Tools/a.dll", "sub/../../Tools/sub/b.dll"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    ProcessOptions options;
    options.working_directory = tree.Path(c.working_directory);
    const ProcessResult result = RunProcess(kTarvel, {"-r", c.path}, options);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, std::string("1. ") + c.first + ": " + kAssemblyA.report + "\r\n2. " + c.second + ": " +
                                 kAssemblyA.report + "\r\n");
    EXPECT_EQ(result.error, "");
  }
}

TEST(EndToEndTest, EmptyFolderWithDebugCountLine) {
  TempTree tree;
  tree.MakeFolders("empty");
  const ProcessResult result = RunProcess(kTarvel, {"-d", "-r", tree.Path("empty")});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output, "");
  EXPECT_TRUE(std::regex_match(result.error, std::regex(R"(Count: 0, Elapsed: 00:00:\d\d(\.\d{7})?\r\n)")))
      << result.error;

  tree.Touch("one/a.dll", ReadWholeFile(TestDataPath(kAssemblyA.data_path)));
  const ProcessResult counted = RunProcess(kTarvel, {tree.Path("one"), "-d"});
  EXPECT_TRUE(std::regex_match(counted.error, std::regex(R"(Count: 1, Elapsed: 00:00:\d\d(\.\d{7})?\r\n)")))
      << counted.error;
}

// Links that form a cycle end, a FIFO neither hangs the scan nor shows, and a
// sub-folder that cannot be read is passed over.
TEST(EndToEndTest, LinkCyclesFifosAndUnreadableFolders) {
  TempTree tree;
  const std::string assembly = ReadWholeFile(TestDataPath(kAssemblyA.data_path));
  tree.Touch("a.dll", assembly).Touch("sub/b.dll", assembly).Symlink("sub/up", "..").MakeFifo("pipe.dll");
  std::string expected = "1. " + tree.Path("a.dll") + ": " + kAssemblyA.report + "\r\n2. " + tree.Path("sub/b.dll") +
                         ": " + kAssemblyA.report + "\r\n";
  const bool can_be_refused = ::geteuid() != 0;
  if (can_be_refused) tree.Touch("locked/c.dll", assembly).SetMode("locked", 0);
  const ProcessResult result = RunProcess(kTarvel, {"-r", tree.Root()});
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output, expected);
  EXPECT_EQ(result.error, "");
  if (can_be_refused) tree.SetMode("locked", 0755);
}

// Links that lead nowhere are normal on Linux (JDK source links, npm .bin
// links): in a tree they are passed over without a message; as the path
// argument a dangling link names nothing.
TEST(EndToEndTest, LinksThatLeadNowhereArePassedOver) {
  TempTree tree;
  tree.Touch("a.dll", ReadWholeFile(TestDataPath(kAssemblyA.data_path)));
  tree.Symlink("gone.dll", "nowhere").Symlink("loop.dll", "loop.dll").Symlink("sub/gone", "../../nowhere");
  const ProcessResult scan = RunProcess(kTarvel, {"-r", tree.Root()});
  EXPECT_EQ(scan.exit_status, 0);
  EXPECT_EQ(scan.output, "1. " + tree.Path("a.dll") + ": " + kAssemblyA.report + "\r\n");
  EXPECT_EQ(scan.error, "");

  const std::string usage(testing::kExpectedUsage);
  for (const char* link : {"gone.dll", "loop.dll", "sub/gone"}) {
    SCOPED_TRACE(link);
    const ProcessResult argument = RunProcess(kTarvel, {tree.Path(link)});
    EXPECT_EQ(argument.exit_status, 254) << "-2 at exit";
    EXPECT_EQ(argument.output, "Error: Path not exist.\r\n" + usage);
    EXPECT_EQ(argument.error, "");
  }
}

// netcoreapp60-display.dll with its 61-byte TargetFrameworkAttribute value
// replaced, in place, by `value` padded with "x" to the same length.
std::string WithFrameworkValue(std::string value) {
  std::string bytes = ReadWholeFile(TestDataPath("synthetic/netcoreapp60-display.dll"));
  const std::string original = std::string("\x01\x00\x18", 3) + ".NETCoreApp,Version=v6.0";
  const size_t at = bytes.find(original);
  EXPECT_NE(at, std::string::npos);
  EXPECT_EQ(bytes.find(original, at + 1), std::string::npos);
  value.resize(61, 'x');
  if (at != std::string::npos) bytes.replace(at, value.size(), value);
  return bytes;
}

// Two values whose bytes differ in one ill-formed byte decode to the same
// text. Each file's line is the one it gives alone, whichever of the two
// the scan meets first.
TEST(EndToEndTest, FrameworkNameDependsOnNoEarlierFile) {
  struct Case {
    const char* label;
    std::string first, second;
    std::string first_report, second_report;
  };
  const Case cases[] = {
      // No named arguments after the string: the name comes from the fixed
      // string argument, whose packed length is 80 11 in one, and which is
      // the null string (FF) in the other.
      {"uncuttable text", WithFrameworkValue(std::string("\x01\x00\x80\x11", 4) + "abcC,Version=v8.0"),
       WithFrameworkValue(std::string("\x01\x00\xFF\x11", 4) + "abcC,Version=v8.0"), ".NET Core 8.0, v6.0.0.0",
       "Unknown, v6.0.0.0"},
      // Cut between the last "v" and the U+0001 of the named arguments: one
      // text, one name.
      {"cut text",
       WithFrameworkValue(std::string("\x01\x00\x18", 3) + ".NETCoreApp,Version=v8.0" +
                          std::string("\x01\x00\x54\x0E\x01\x80", 6)),
       WithFrameworkValue(std::string("\x01\x00\x18", 3) + ".NETCoreApp,Version=v8.0" +
                          std::string("\x01\x00\x54\x0E\x01\xFF", 6)),
       ".NET Core 8.0, v6.0.0.0", ".NET Core 8.0, v6.0.0.0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempTree tree;
    tree.Touch("a.dll", c.first);
    tree.Touch("b.dll", c.second);
    tree.Touch("first/a.dll", c.first);
    tree.Touch("first/z/b.dll", c.second);
    tree.Touch("second/b.dll", c.second);
    tree.Touch("second/z/a.dll", c.first);
    EXPECT_EQ(RunProcess(kTarvel, {tree.Path("a.dll")}).output, c.first_report + "\r\n");
    EXPECT_EQ(RunProcess(kTarvel, {tree.Path("b.dll")}).output, c.second_report + "\r\n");
    // The folder below is met after the file beside it.
    const ProcessResult first = RunProcess(kTarvel, {"-r", tree.Path("first")});
    EXPECT_EQ(first.output, "1. " + tree.Path("first/a.dll") + ": " + c.first_report + "\r\n2. " +
                                tree.Path("first/z/b.dll") + ": " + c.second_report + "\r\n");
    const ProcessResult second = RunProcess(kTarvel, {"-r", tree.Path("second")});
    EXPECT_EQ(second.output, "1. " + tree.Path("second/b.dll") + ": " + c.second_report + "\r\n2. " +
                                 tree.Path("second/z/a.dll") + ": " + c.first_report + "\r\n");
    EXPECT_EQ(first.error + second.error, "");
  }
}

// Failures that one file's own content causes are reported for that file,
// like a malformed image, and the scan goes on.
TEST(EndToEndTest, NegativeStreamCountIsReportedForTheFile) {
  BuiltMetadata metadata = MetadataBuilder().Build();
  metadata.PatchUInt16(metadata.stream_count_offset, 0xFFFF);
  const TestImage image = ImageBuilder().Metadata(metadata.bytes).Build();
  TempTree tree;
  tree.Touch("streams.dll", std::string(image.bytes.begin(), image.bytes.end()));
  tree.Touch("z/a.dll", ReadWholeFile(TestDataPath(kAssemblyA.data_path)));

  const ProcessResult file_mode = RunProcess(kTarvel, {tree.Path("streams.dll")});
  EXPECT_EQ(file_mode.exit_status, 0);
  EXPECT_EQ(file_mode.output, "\r\n");
  EXPECT_EQ(file_mode.error, tree.Path("streams.dll") + ": Arithmetic operation resulted in an overflow.\r\n");

  const ProcessResult scan = RunProcess(kTarvel, {"-r", tree.Root()});
  EXPECT_EQ(scan.exit_status, 0);
  EXPECT_EQ(scan.output, "1. " + tree.Path("z/a.dll") + ": " + kAssemblyA.report + "\r\n");
  EXPECT_EQ(scan.error, file_mode.error);
}

// An image too large for the reader is reported for the file; a sparse file
// makes one without using the disk.
TEST(EndToEndTest, ImageLargerThanTheReaderTakesIsReportedForTheFile) {
  TempTree tree;
  tree.Touch("huge.exe", "MZ");
  std::filesystem::resize_file(tree.Path("huge.exe"), uintmax_t{1} << 31);
  const ProcessResult result = RunProcess(kTarvel, {tree.Path("huge.exe")});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output, "\r\n");
  EXPECT_EQ(result.error,
            tree.Path("huge.exe") + ": Stream length minus starting position is too large to hold a PEImage.\r\n");
}

// Folders on kernel file systems (proc, sysfs) are passed over like devices,
// whether the walk meets them through links inside a tree (opened at once,
// or waiting as paths under an open-file limit of 8) or is given one as the
// path argument; a file on one named as the path is read as any file.
TEST(EndToEndTest, KernelFileSystemsArePassedOver) {
  if (::access("/proc/self/status", R_OK) != 0 || ::access("/sys/kernel", R_OK) != 0) {
    GTEST_SKIP() << "no /proc or /sys here";
  }
  TempTree tree;
  const std::string assembly = ReadWholeFile(TestDataPath(kAssemblyA.data_path));
  tree.Touch("a.dll", assembly).Symlink("proc", "/proc").Symlink("sys", "/sys");
  tree.Touch("sub/b.dll", assembly).Symlink("sub/self", "/proc/self").Symlink("sub/kernel", "/sys/kernel");
  const std::string tree_report = "1. " + tree.Path("a.dll") + ": " + kAssemblyA.report + "\r\n2. " +
                                  tree.Path("sub/b.dll") + ": " + kAssemblyA.report + "\r\n";
  struct Case {
    std::vector<std::string> arguments;
    std::optional<unsigned long> open_file_limit;
    std::string output;
  };
  const Case cases[] = {
      {{"-r", tree.Root()}, {}, tree_report},
      {{"-r", tree.Root()}, 8, tree_report},
      {{"-r", "/proc"}, {}, ""},
      {{"-r", "/proc"}, 8, ""},
      {{"/proc/self"}, {}, ""},
      {{"-r", "/sys/kernel"}, {}, ""},
      {{"-r", tree.Path("proc")}, {}, ""},
      {{"-r", tree.Path("sub/self") + "/"}, {}, ""},
      // File mode: a file of proc is no assembly.
      {{"/proc/self/status"}, {}, "\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments.back() + (c.open_file_limit ? " with 8 open files" : ""));
    ProcessOptions options;
    options.open_file_limit = c.open_file_limit;
    const ProcessResult result = RunProcess(kTarvel, c.arguments, options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.error, "");
  }
}

// More pending sub-folders than the open-file limit allows: the report is
// the same as without the limit.
TEST(EndToEndTest, MoreSubfoldersThanOpenFiles) {
  TempTree tree;
  const std::string assembly = ReadWholeFile(TestDataPath(kAssemblyA.data_path));
  for (int i = 0; i < 300; ++i) tree.Touch("f" + std::to_string(i) + "/a.dll", assembly);
  const ProcessResult unlimited = RunProcess(kTarvel, {"-r", tree.Root()});
  ProcessOptions limited;
  limited.open_file_limit = 64;
  const ProcessResult result = RunProcess(kTarvel, {"-r", tree.Root()}, limited);
  EXPECT_EQ(result.exit_status, 0) << result.error;
  EXPECT_EQ(result.error, "");
  EXPECT_EQ(result.output, unlimited.output);
  EXPECT_EQ(std::count(result.output.begin(), result.output.end(), '\n'), 300);
}

// A name that holds CR, LF and a tab gives one line for one file: each
// control character of a shown path is "?", in the report line, in the
// malformed-image line and in a failure message that names the file.
TEST(EndToEndTest, ControlCharactersInNamesCannotBreakALine) {
  TempTree tree;
  const std::string forged = "a.dll: Unknown, v0.0.0.0\r\n2. evil\t.dll";
  const std::string shown = "a.dll: Unknown, v0.0.0.0??2. evil?.dll";
  tree.Touch("in\r\n/" + forged, ReadWholeFile(TestDataPath(kAssemblyA.data_path)));
  tree.Touch("bad\n" + forged, ReadWholeFile(TestDataPath(kMalformed.data_path)));

  ProcessOptions merged;
  merged.output = OutputTarget::kMerged;
  const ProcessResult scan = RunProcess(kTarvel, {"-r", tree.Root()}, merged);
  EXPECT_EQ(scan.exit_status, 0);
  EXPECT_EQ(scan.error, tree.Path("bad?" + shown) + ": " + kMalformed.error + "\r\n1. " +
                            tree.Path("in?"
                                      "?/" +
                                      shown) +
                            ": " + kAssemblyA.report + "\r\n");

  const ProcessResult file_mode = RunProcess(kTarvel, {tree.Path("bad\n" + forged)});
  EXPECT_EQ(file_mode.exit_status, 0);
  EXPECT_EQ(file_mode.output, "\r\n");
  EXPECT_EQ(file_mode.error, tree.Path("bad?" + shown) + ": " + kMalformed.error + "\r\n");

  if (::geteuid() == 0) return;  // root is never refused
  tree.SetMode("in\r\n/" + forged, 0);
  const ProcessResult refused = RunProcess(kTarvel, {tree.Path("in\r\n")});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(refused.output, "");
  // The line that names the file being inspected shows it the same way.
  const std::string refused_path = tree.Path(
      "in?"
      "?/" +
      shown);
  EXPECT_EQ(refused.error.rfind("UnauthorizedAccessException: Access to the path '" + refused_path +
                                    "' is denied.\r\n   while inspecting '" + refused_path + "'\r\n   at ",
                                0),
            0u)
      << refused.error;
}

// Paths of any depth: every open below the root is one name relative to an
// open folder, so a tree deeper than PATH_MAX is reported with its whole
// path. With an open-file limit of 8, sub-folders beyond the budget wait as
// paths and are opened in pieces; the report is the same.
TEST(EndToEndTest, TreeDeeperThanPathMax) {
  TempTree tree;
  std::vector<std::string> levels;
  std::string relative;
  for (int i = 0; i < 55; ++i) {
    levels.push_back(std::string(95, static_cast<char>('a' + i % 26)) + std::to_string(i));
    relative += levels.back() + "/";
  }
  const std::string assembly = ReadWholeFile(TestDataPath(kAssemblyA.data_path));
  tree.TouchBelow(levels, "a.dll", assembly);
  // Siblings at every level fill the queue beyond a small budget.
  for (size_t depth = 0; depth <= levels.size(); depth += 5) {
    const std::vector<std::string> above(levels.begin(), levels.begin() + static_cast<std::ptrdiff_t>(depth));
    for (const char* sibling : {"s1", "s2", "s3"}) {
      std::vector<std::string> chain = above;
      chain.push_back(sibling);
      tree.TouchBelow(chain, "m.exe", ReadWholeFile(TestDataPath(kMalformed.data_path)));
    }
  }
  const std::string deep_path = tree.Path(relative + "a.dll");
  ASSERT_GT(deep_path.size(), size_t{5000});
  const std::string report = "1. " + deep_path + ": " + kAssemblyA.report + "\r\n";

  const ProcessResult result = RunProcess(kTarvel, {"-r", tree.Root()});
  EXPECT_EQ(result.exit_status, 0) << result.error.substr(0, 300);
  EXPECT_EQ(result.output, report);
  EXPECT_EQ(std::count(result.error.begin(), result.error.end(), '\n'), 3 * 12);
  EXPECT_NE(result.error.find(tree.Path(relative + "s3/m.exe: Image is too small.\r\n")), std::string::npos);

  ProcessOptions limited;
  limited.open_file_limit = 8;
  const ProcessResult small = RunProcess(kTarvel, {"-r", tree.Root()}, limited);
  EXPECT_EQ(small.exit_status, 0) << small.error.substr(0, 300);
  EXPECT_EQ(small.output, report);
  EXPECT_EQ(small.error, result.error);
}

// An open-file limit as low as 8 still scans a tree of 100 folders: the
// budget is what the limit leaves, and the folders beyond it wait as paths.
TEST(EndToEndTest, OpenFileLimitOfEightAndAHundredFolders) {
  TempTree tree;
  const std::string assembly = ReadWholeFile(TestDataPath(kAssemblyA.data_path));
  for (int i = 0; i < 100; ++i) {
    // 60 folders in the root, 40 more one level down.
    const std::string folder =
        i < 60 ? "f" + std::to_string(i) : "f" + std::to_string(i % 10) + "/g" + std::to_string(i);
    tree.Touch(folder + "/a.dll", assembly);
  }
  const ProcessResult unlimited = RunProcess(kTarvel, {"-r", tree.Root()});
  ASSERT_EQ(std::count(unlimited.output.begin(), unlimited.output.end(), '\n'), 100);
  ProcessOptions limited;
  limited.open_file_limit = 8;
  const ProcessResult result = RunProcess(kTarvel, {"-r", "-d", tree.Root()}, limited);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.output, unlimited.output);
  EXPECT_EQ(result.error.rfind("Count: 100, Elapsed: ", 0), 0u) << result.error;
}

}  // namespace
}  // namespace tarvel::testing
