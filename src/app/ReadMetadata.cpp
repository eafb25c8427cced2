/*
 * Turns the inspection of one file into a yes or no. InspectFile uses `report` for the report text
 * of an assembly and for the message of a malformed image, so the outcome decides whether the
 * string stays with the caller or goes to standard error.
 */
#include "app/ReadMetadata.h"

#include "inspect/Inspection.h"
#include "platform/Console.h"
#include "platform/File.h"
#include "platform/NativeString.h"

namespace tarvel::app {

namespace {

void ReportMalformed(const platform::NativeString& path, std::string_view message) {
  std::string line;
  platform::AppendShownPath(line, path);
  line += ": ";
  line += message;
  line += platform::kLineEnd;
  platform::ConsoleWrite(platform::ConsoleStream::kError, line);
}

}  // namespace

bool ReadMetadata(const FileToInspect& file, FrameworkCache& cache, std::string& report) {
  // `folder` may be null; only when it is set is it dereferenced and `name` used.
  platform::File opened = file.folder == nullptr
                              ? platform::File::OpenForSharedRead(file.path)
                              : platform::File::OpenForSharedRead(file.path, *file.folder, file.name);
  switch (InspectFile(std::move(opened), cache, report)) {
    case InspectionOutcome::Kind::kAssembly:
      return true;
    case InspectionOutcome::Kind::kMalformed:
      ReportMalformed(file.path, report);
      // Cleared only after the message in it was written.
      report.clear();
      return false;
    case InspectionOutcome::Kind::kNotAnAssembly:
      break;
  }
  return false;
}

}  // namespace tarvel::app
