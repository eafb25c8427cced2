// The library in someone else's process: a consumer's program, run as a
// child with SIGPIPE at its default action, inspects a malformed image and
// a real assembly. Nothing goes to standard error, so a closed pipe there
// neither kills it nor changes what it prints.

#include <gtest/gtest.h>

#include <string>

#include "support/Corpus.h"
#include "support/Subprocess.h"

namespace tarvel::testing {
namespace {

TEST(LibraryConsumerTest, WritesNothingAndSurvivesAClosedStandardError) {
  const std::vector<std::string> arguments = {TestDataPath("nonpe/mz-62-bytes.exe"),
                                              TestDataPath("synthetic/netcoreapp60-display.dll")};
  const std::string expected = "2 Image is too small.\n0 .NET Core 6.0, v6.0.0.0\n";
  for (const bool closed : {false, true}) {
    SCOPED_TRACE(closed ? "standard error a closed pipe" : "standard error captured");
    ProcessOptions options;
    options.error_closed_pipe = closed;
    const ProcessResult result = RunProcess(TARVEL_LIBRARY_CONSUMER, arguments, options);
    EXPECT_EQ(result.signal, 0);
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_EQ(result.output, expected);
    EXPECT_EQ(result.error, "");
  }
}

}  // namespace
}  // namespace tarvel::testing
