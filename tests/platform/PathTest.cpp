/*
 * Checks the path helpers, the existence tests and the display conversions against tables that
 * pair each input with the exact result it must give. Rows use EXPECT under a SCOPED_TRACE, so a
 * failing row is named and the later rows still run. Where relative paths matter, a CurrentFolder
 * is declared after the TempTree, so the working directory is put back before the tree object is
 * destroyed.
 */
#include "platform/Path.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "support/TempTree.h"

namespace tarvel::platform {
namespace {

using testing::TempTree;

// Runs a test from inside a folder of its tree and goes back afterwards.
class CurrentFolder {
 public:
  // The old folder is saved in the initialiser, before chdir, and as a full path: a relative one
  // would no longer lead back. The working directory belongs to the whole process, so instances
  // must end in reverse order of creation.
  explicit CurrentFolder(const std::string& path) : previous_(GetFullPath(".")) { EXPECT_EQ(::chdir(path.c_str()), 0); }
  ~CurrentFolder() { EXPECT_EQ(::chdir(previous_.c_str()), 0); }

 private:
  NativeString previous_;
};

TEST(PathTest, GetFullPathNormalisesLexically) {
  TempTree tree;
  tree.MakeFolders("w/x");
  CurrentFolder inside(tree.Path("w/x"));
  const std::string here = tree.Path("w/x");
  struct Case {
    const char* path;
    std::string expected;
  };
  // A separator at the end survives: "/a/b/.." gives "/a" but "/a/b/../" gives "/a/". From w/x,
  // "../../w/x/./z" climbs to the tree's root, comes back down and gives here + "/z", though no z
  // was made.
  const Case cases[] = {
      {"/a/b/../c", "/a/c"},
      {"/a/./b//c/", "/a/b/c/"},
      {"/a/b/..", "/a"},
      {"/a/b/../", "/a/"},
      {"/..", "/"},
      {"/", "/"},
      {"//", "/"},
      {"/a//", "/a/"},
      {"rel/y", here + "/rel/y"},
      {"a\\b", here + "/a\\b"},
      {"a\\", here + "/a\\"},
      {".", here},
      {"./", here + "/"},
      {"..", tree.Path("w")},
      {"../../w/x/./z", here + "/z"},
      {"", here},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(GetFullPath(c.path), c.expected);
  }
}

TEST(PathTest, JoinPathPutsOneSeparatorOnlyWhereNeitherSideHasOne) {
  struct Case {
    const char* first;
    const char* second;
    const char* expected;
  };
  // Separators already present are not merged, so "a/" and "/b" give "a//b". An empty side adds no
  // separator, and a backslash does not count as one.
  const Case cases[] = {
      {"a", "b", "a/b"},     {"a/", "b", "a/b"},    {"a", "/b", "a/b"},   {"a/", "/b", "a//b"},
      {"", "b", "b"},        {"a", "", "a"},        {"", "", ""},         {"/", "x", "/x"},
      {"a\\", "b", "a\\/b"}, {"a", "\\b", "a/\\b"}, {"a//", "b", "a//b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " + " + c.second);
    EXPECT_EQ(JoinPath(c.first, c.second), c.expected);
  }
}

TEST(PathTest, TrimTrailingSeparatorsKeepsTheRoot) {
  struct Case {
    const char* path;
    const char* expected;
  };
  const Case cases[] = {{"/a/b//", "/a/b"}, {"/a", "/a"}, {"/", "/"}, {"//", "/"}, {"a\\", "a\\"}, {"", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(TrimTrailingSeparators(c.path), c.expected);
  }
  EXPECT_TRUE(IsDirectorySeparator('/'));
  EXPECT_FALSE(IsDirectorySeparator('\\'));
}

TEST(PathTest, ExistenceTestsReadTrailingSeparatorsAndFollowLinks) {
  TempTree tree;
  tree.Touch("f", "x").MakeFolders("d").Symlink("lf", "f").Symlink("ld", "d").Symlink("dangling", "nowhere");
  tree.MakeFifo("fifo");
  tree.Touch("back\\slash");
  CurrentFolder inside(tree.Root());
  struct Case {
    std::string path;
    bool file;
    bool folder;
  };
  // A separator at the end asks for a folder, so "f/" is neither, while a FIFO counts as a file.
  // The explicit length 3 keeps the NUL inside the string; cut there, it would name the existing
  // "f".
  const Case cases[] = {
      {tree.Path("f"), true, false},
      {tree.Path("f/"), false, false},
      {tree.Path("f\\"), false, false},
      {tree.Path("back\\slash"), true, false},
      {tree.Path("d"), false, true},
      {tree.Path("d/"), false, true},
      {tree.Path("d//"), false, true},
      {tree.Path("d/../f"), true, false},
      {tree.Path("lf"), true, false},
      {tree.Path("ld"), false, true},
      {tree.Path("ld/"), false, true},
      {tree.Path("dangling"), false, false},
      {tree.Path("fifo"), true, false},
      {tree.Path("missing"), false, false},
      {"f", true, false},
      {"./d/", false, true},
      {".", false, true},
      {"", false, false},
      {std::string("f\0x", 3), false, false},
      {"/", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(FileExists(c.path), c.file);
    EXPECT_EQ(DirectoryExists(c.path), c.folder);
  }
}

// Control characters cannot break or forge a line; every other byte of a
// POSIX name, invalid UTF-8 included, is shown as it is.
TEST(NativeStringTest, ShownPathReplacesControlCharactersOnly) {
  struct Case {
    std::string path;
    std::string shown;
  };
  // Each control byte becomes its own "?", so "\r\n" gives two. Space, 0x20, is the lowest byte
  // kept, and 0x7f is replaced.
  const Case cases[] = {
      {"a.dll: Unknown, v0.0.0.0\r\n2. evil.dll", "a.dll: Unknown, v0.0.0.0??2. evil.dll"},
      {"tab\there", "tab?here"},
      {std::string("nul\0x", 5), "nul?x"},
      {"\x01\x1f\x7f", "???"},
      {"space ~ and \x20", "space ~ and  "},
      {"caf\xc3\xa9 \x80\xff\xc3", "caf\xc3\xa9 \x80\xff\xc3"},
      {"back\\slash/", "back\\slash/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_EQ(ToShownPath(c.path), c.shown);
    EXPECT_EQ(ToDisplayText(c.path), c.path) << "the display text itself keeps every byte";
    // The leading tab must survive, which shows that the call appends and leaves earlier text
    // alone.
    std::string display = "\t";
    AppendDisplayText(display, c.path);
    EXPECT_EQ(display, "\t" + c.path);
    // Appended to a line already begun, whose own text stays as it is.
    std::string line = "\r1. ";
    AppendShownPath(line, c.path);
    EXPECT_EQ(line, "\r1. " + c.shown);
  }
}

}  // namespace
}  // namespace tarvel::platform
