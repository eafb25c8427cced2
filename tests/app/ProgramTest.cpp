/*
 * Pins down the exact texts the tool shows: failure descriptions, the usage text, elapsed times
 * and numbered report lines. The tests call the formatting functions directly with fixed values
 * and compare strings, without starting a process or touching a file. A failure description is
 * built up from a first line with kind and message, then the inspected file if one is given, then
 * the place of the throw if the exception carries one. The tests share no state and can run in any
 * order.
 */
#include "app/Program.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <string>

#include "app/FolderScan.h"
#include "base/Exceptions.h"
#include "support/ExpectedOutput.h"

namespace tarvel::app {
namespace {

TEST(ProgramTest, FailureDescriptionNamesKindMessageAndPlace) {
  int line = 0;
  std::string description;
  try {
    // Names the throw on the next line, which the description must point to; the two lines have to
    // stay together.
    line = __LINE__ + 1;
    throw IOException("Access went wrong : '/tmp/x'");
  } catch (const Exception& failure) {
    description = Program::DescribeFailure(failure);
  }
  const std::string first_line = "IOException: Access went wrong : '/tmp/x'\r\n";
  ASSERT_EQ(description.substr(0, first_line.size()), first_line);
  const std::string where = description.substr(first_line.size());
  EXPECT_EQ(where.rfind("   at ", 0), 0u) << where;
  EXPECT_NE(where.find("ProgramTest.cpp:" + std::to_string(line) + ")"), std::string::npos) << where;
  EXPECT_EQ(where.find('\n'), std::string::npos) << "one line, no line end of its own";
}

// A failure that ended the run while one file was inspected names the file
// on the second line, after the first line, which stays as it is; control
// characters are shown as report lines show them.
TEST(ProgramTest, FailureDescriptionNamesTheFileBeingInspected) {
  // An ASCII path in the platform's characters.
  const auto native = [](std::string_view ascii) { return platform::NativeString(ascii.begin(), ascii.end()); };
  const IOException failure("Unexpected stream end.");
  const std::string plain = Program::DescribeFailure(failure);
  const std::string named = Program::DescribeFailure(failure, native("/abs/path/f\x01\n.dll"));
  const std::string first_line = "IOException: Unexpected stream end.\r\n";
  ASSERT_EQ(named.substr(0, first_line.size()), first_line);
  // The file line goes in between the first line and the place. Both descriptions come from one
  // exception object, so their places agree and the rest of the plain text can be reused. The
  // control characters 0x01 and line feed each become one "?".
  EXPECT_EQ(named, first_line + "   while inspecting '/abs/path/f??.dll'\r\n" + plain.substr(first_line.size()));
  EXPECT_EQ(Program::DescribeFailure(std::runtime_error("odd"), native("/f.dll")),
            "std::runtime_error: odd\r\n   while inspecting '/f.dll'");
  EXPECT_EQ(Program::DescribeUnknownFailure(native("/f.dll")),
            Program::DescribeUnknownFailure() + "\r\n   while inspecting '/f.dll'");
}

TEST(ProgramTest, StandardFailuresAreNamedPortably) {
  struct Case {
    std::string description;
    const char* expected;
  };
  // The what() text of std::bad_alloc is left to the standard library, so a fixed text is expected
  // here; the other two keep the message they were made with.
  const Case cases[] = {
      {Program::DescribeFailure(std::bad_alloc()), "std::bad_alloc: std::bad_alloc"},
      {Program::DescribeFailure(std::out_of_range("index 9")), "std::out_of_range: index 9"},
      {Program::DescribeFailure(std::runtime_error("odd")), "std::runtime_error: odd"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(c.description, c.expected);
  }
  EXPECT_FALSE(Program::DescribeUnknownFailure().empty());
}

TEST(ProgramTest, UsageTextIsSixLinesWithDescriptionsInColumnNine) {
  EXPECT_EQ(Program::kUsage, testing::kExpectedUsage);
}

TEST(FolderScanFormatTest, ElapsedTimeShowsDaysAndFractionOnlyWhenPresent) {
  constexpr int64_t kSecond = 10'000'000;
  constexpr int64_t kDay = 86'400 * kSecond;
  struct Case {
    int64_t ticks;
    const char* text;
  };
  // A tick is 100 nanoseconds, so 15'000 ticks are 1.5 milliseconds, shown as .0015000 with all
  // seven digits. One tick short of a day shows no day part, and 400 days stay a plain count of
  // days.
  const Case cases[] = {
      {0, "00:00:00"},
      {kSecond, "00:00:01"},
      {15'000, "00:00:00.0015000"},
      {1, "00:00:00.0000001"},
      {12'345'678, "00:00:01.2345678"},
      {kDay - 1, "23:59:59.9999999"},
      {kDay, "1.00:00:00"},
      {2 * kDay + 3 * 3600 * kSecond + 4 * 60 * kSecond + 5 * kSecond + 6'789'012, "2.03:04:05.6789012"},
      {400 * kDay, "400.00:00:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ticks);
    EXPECT_EQ(FormatElapsed(c.ticks), c.text);
  }
}

TEST(FolderScanFormatTest, TicksScaleByFrequencyAndTruncate) {
  struct Case {
    int64_t start, now, frequency, ticks;
  };
  // Ticks are (now - start) * 10,000,000 / frequency, rounded down: 199 counts at a billion a
  // second are 1.99 ticks and give 1, and one count at 3 a second gives 3,333,333.
  const Case cases[] = {
      {0, 1'000'000'000, 1'000'000'000, 10'000'000},
      {5, 1'500'005, 1'000'000'000, 15'000},
      {0, 199, 1'000'000'000, 1},
      {0, 1, 3, 3'333'333},
      {100, 100, 1'000'000'000, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.now);
    EXPECT_EQ(ElapsedTicks(c.start, c.now, c.frequency), c.ticks);
  }
}

TEST(FolderScanFormatTest, ReportLineNumbersShownPathAndText) {
  struct Case {
    int32_t number;
    const char* path;
    const char* text;
    const char* line;
  };
  // Backslashes stay, while carriage return and line feed each turn into "?", so a path cannot
  // break the report line in two. An empty text still leaves the colon and the space.
  const Case kCases[] = {
      {3, "tools/lib\\x/a.dll", ".NET Standard 2.0, v1.0.0.0", "3. tools/lib\\x/a.dll: .NET Standard 2.0, v1.0.0.0"},
      {1, "a\r\nb.dll", "Unknown, v0.0.0.0", "1. a??b.dll: Unknown, v0.0.0.0"},
      {2147483647, "x", "", "2147483647. x: "},
  };
  // One line kept from case to case, as the scan keeps it from file to file:
  // each line replaces the one before, however long that was.
  std::string line = "a longer line that the scan wrote before this one";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.line);
    const platform::NativeString path = platform::FromDisplayText(c.path);
    FormatReportLine(line, {.number = c.number, .path = path, .text = c.text});
    EXPECT_EQ(line, c.line);
  }
}

}  // namespace
}  // namespace tarvel::app
