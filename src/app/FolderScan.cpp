/*
 * Walks a folder and reports the assemblies in it. Each path the walk yields goes to the
 * inspector; a file accepted as an assembly gets the next number and one output line, built in a
 * buffer that every pass of the loop reuses. The read-ahead sees the walk's queue through a small
 * adapter. With Debug, two counter readings become ticks and then text for the closing count line.
 */
#include "app/FolderScan.h"

#include <cassert>
#include <cstdio>

#include "base/Text.h"
#include "platform/Clock.h"
#include "platform/Console.h"
#include "platform/ReadAhead.h"
#include "walk/FolderWalk.h"

namespace tarvel::app {

namespace {

// The walk's queue, as the read-ahead sees it.
class QueuedFolders final : public platform::UpcomingFolders {
 public:
  explicit QueuedFolders(const walk::FolderWalk& walk) : walk_(walk) {}
  platform::Folder* At(int32_t index) const noexcept override { return walk_.QueuedFolder(index); }

 private:
  const walk::FolderWalk& walk_;
};

constexpr int64_t kTicksPerSecond = 10'000'000;
constexpr int64_t kTicksPerMinute = 60 * kTicksPerSecond;
constexpr int64_t kTicksPerHour = 60 * kTicksPerMinute;
constexpr int64_t kTicksPerDay = 24 * kTicksPerHour;

std::string TwoDigits(int64_t value) {
  char text[4];
  std::snprintf(text, sizeof text, "%02lld", static_cast<long long>(value));
  return text;
}

}  // namespace

void RunFolderScan(const Options& options, const Inspector& inspector) {
  assert(options.Path.has_value());
  // The time includes opening the walk.
  const int64_t start = platform::MonotonicCounter();
  // Declared outside the block, whose end destroys the walk: its teardown is timed too, and the
  // count outlives it.
  int32_t count = 0;
  {
    walk::FolderWalk walk(*options.Path, options.Recursive);
    // Kept from file to file: once they have grown, a file's path, report
    // text and line cost no allocation.
    platform::NativeString path;
    std::string report;
    std::string line;
    // Asks the kernel for the next listed files' bytes while this one is
    // inspected, once reads show they are not in memory.
    platform::ReadAhead read_ahead;
    // Refers to the walk without owning it, so it is declared after the walk and destroyed before
    // it.
    const QueuedFolders queued(walk);
    while (walk.Next(path)) {
      read_ahead.BeforeInspection(walk.CurrentFolder(), queued);
      // A file that is no assembly takes no number, so the printed numbers run 1, 2, 3 without
      // gaps.
      if (!inspector(FileToInspect{path, &walk.CurrentFolder(), walk.CurrentName()}, report)) continue;
      ++count;
      FormatReportLine(line, {.number = count, .path = path, .text = report});
      line += platform::kLineEnd;
      platform::ConsoleWrite(platform::ConsoleStream::kOutput, line);
    }
  }
  if (options.Debug) {
    const int64_t ticks = ElapsedTicks(start, platform::MonotonicCounter(), platform::MonotonicCounterFrequency());
    platform::ConsoleWriteLine(platform::ConsoleStream::kError,
                               "Count: " + std::to_string(count) + ", Elapsed: " + FormatElapsed(ticks));
  }
}

void FormatReportLine(std::string& line, const ReportLine& report) {
  assert(report.number > 0 && "only assemblies are numbered, from 1");
  line.clear();
  AppendDecimal(line, static_cast<uint32_t>(report.number));
  line += ". ";
  platform::AppendShownPath(line, report.path);
  line += ": ";
  line += report.text;
}

int64_t ElapsedTicks(int64_t start, int64_t now, int64_t frequency) {
  // Scaling in double avoids a 64-bit product that could overflow. At a frequency of 1,000,000, a
  // difference of 2,500,000 times 10 gives 25,000,000 ticks, or 2.5 seconds.
  const double ticks =
      static_cast<double>(now - start) * (static_cast<double>(kTicksPerSecond) / static_cast<double>(frequency));
  return static_cast<int64_t>(ticks);
}

std::string FormatElapsed(int64_t ticks) {
  assert(ticks >= 0 && "a monotonic counter does not go back");
  std::string text;
  const int64_t days = ticks / kTicksPerDay;
  if (days > 0) text += std::to_string(days) + ".";
  // Each remainder drops what the larger unit already shows: 937,845,000,000 ticks give
  // "1.02:03:04.5000000".
  text += TwoDigits(ticks / kTicksPerHour % 24) + ":" + TwoDigits(ticks / kTicksPerMinute % 60) + ":" +
          TwoDigits(ticks / kTicksPerSecond % 60);
  const int64_t fraction = ticks % kTicksPerSecond;
  if (fraction != 0) {
    char digits[16];
    // Leading zeros keep the place value: 500 ticks are ".0000500", not ".500".
    std::snprintf(digits, sizeof digits, ".%07lld", static_cast<long long>(fraction));
    text += digits;
  }
  return text;
}

}  // namespace tarvel::app
