/*
 * Parses argument lists and compares the resulting path and switches with a table, where a missing
 * path and an empty one are different results.
 */
#include "app/Options.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tarvel::app {
namespace {

TEST(OptionsTest, SwitchesAnywhereAndTheFirstOtherArgumentAsPath) {
  struct Case {
    std::vector<std::string> arguments;
    std::optional<std::string> path;
    bool debug, help, recursive;
  };
  // A switch has to match exactly: "-D", "-dr" and "--d" are ordinary arguments, and the first of
  // those becomes the path, spaces included. Later ones are dropped, as "b" is, but switches
  // behind the path still count, and repeating one changes nothing.
  const Case cases[] = {
      {{}, std::nullopt, false, false, false},          {{"-d", "-r"}, std::nullopt, true, false, true},
      {{"x", "-h"}, "x", false, true, false},           {{"-r", "a", "b", "-d", "-r"}, "a", true, false, true},
      {{"-D", "dir"}, "-D", false, false, false},       {{"-dr", "/d", "--d"}, "-dr", false, false, false},
      {{"", "dir"}, "", false, false, false},           {{" dir "}, " dir ", false, false, false},
      {{"-h", "-h"}, std::nullopt, false, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    std::vector<platform::NativeString> arguments;
    for (const std::string& argument : c.arguments) arguments.push_back(platform::FromDisplayText(argument));
    std::optional<platform::NativeString> path;
    if (c.path) path = platform::FromDisplayText(*c.path);
    const Options options(arguments);
    EXPECT_EQ(options.Path, path);
    EXPECT_EQ(options.Debug, c.debug);
    EXPECT_EQ(options.Help, c.help);
    EXPECT_EQ(options.Recursive, c.recursive);
  }
}

}  // namespace
}  // namespace tarvel::app
