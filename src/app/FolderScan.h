#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/Inspector.h"
#include "app/Options.h"
#include "platform/NativeString.h"

namespace tarvel::app {

// The folder mode: walks `options.Path` (with sub-folders when Recursive),
// inspects each file as it is found, writes one numbered line per assembly
// to standard output and, with Debug, the count line to standard error.
// Failures of the walk and of the inspector end the scan and travel on.
void RunFolderScan(const Options& options, const Inspector& inspector);

// One line of the folder scan's output: the assembly's number (from 1), its
// path and its report text (".NET Core 8.0, v1.0.0.0"). Named fields, since
// on POSIX the path and the text are both byte texts.
struct ReportLine {
  int32_t number = 0;
  platform::NativeStringView path;
  std::string_view text;
};

// Makes `line` "N. path: text", the path shown as ToShownPath shows it.
// The line's storage is reused: the scan keeps one line from file to file.
void FormatReportLine(std::string& line, const ReportLine& report);

// 100-nanosecond ticks between two counter readings, in double precision and
// truncated toward zero.
int64_t ElapsedTicks(int64_t start, int64_t now, int64_t frequency);

// [d.]hh:mm:ss[.fffffff]: days only from one day on, the seven-digit
// fraction only when it is not zero.
std::string FormatElapsed(int64_t ticks);

}  // namespace tarvel::app
