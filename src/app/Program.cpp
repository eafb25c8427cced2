/*
 * Turns the command line into one run and its exit code. Help, a missing path and a path that does
 * not exist print the usage text and exit the process; a file is inspected directly, and a folder
 * is handed to the folder scan. Failures from either mode unwind to Main, which describes them by
 * kind and message, adds the file under inspection if there was one, and returns the failure code
 * after writing to standard error.
 */
#include "app/Program.h"

#include <new>
#include <stdexcept>
#include <system_error>
#include <typeinfo>

#include "app/FolderScan.h"
#include "app/Options.h"
#include "platform/Console.h"
#include "platform/Path.h"
#include "platform/Process.h"

namespace tarvel::app {

namespace {

using platform::ConsoleStream;

// Standard exceptions by their portable names (typeid names are mangled on
// some compilers); the most derived kinds come first.
template <typename Kind>
bool Is(const std::exception& failure) {
  // The pointer form yields null on a mismatch instead of throwing, and it also matches kinds
  // derived from Kind.
  return dynamic_cast<const Kind*>(&failure) != nullptr;
}

const char* StandardKindName(const std::exception& failure) {
  // bad_array_new_length derives from bad_alloc, and system_error from runtime_error, so testing a
  // base first would hide the derived name. A kind not listed takes the name of a listed base:
  // std::filesystem::filesystem_error is reported as std::system_error.
  if (Is<std::bad_array_new_length>(failure)) return "std::bad_array_new_length";
  if (Is<std::bad_alloc>(failure)) return "std::bad_alloc";
  if (Is<std::system_error>(failure)) return "std::system_error";
  if (Is<std::overflow_error>(failure)) return "std::overflow_error";
  if (Is<std::underflow_error>(failure)) return "std::underflow_error";
  if (Is<std::range_error>(failure)) return "std::range_error";
  if (Is<std::runtime_error>(failure)) return "std::runtime_error";
  if (Is<std::length_error>(failure)) return "std::length_error";
  if (Is<std::out_of_range>(failure)) return "std::out_of_range";
  if (Is<std::invalid_argument>(failure)) return "std::invalid_argument";
  if (Is<std::domain_error>(failure)) return "std::domain_error";
  if (Is<std::logic_error>(failure)) return "std::logic_error";
  if (Is<std::bad_cast>(failure)) return "std::bad_cast";
  return "std::exception";
}

// Writing the description is the last thing the run does; when standard
// error itself fails there is nowhere left to report it.
int32_t ReportFailure(const std::string& description) noexcept {
  try {
    platform::ConsoleWriteLine(ConsoleStream::kError, description);
  } catch (...) {
  }
  return Program::kExitFailure;
}

int32_t Run(const std::vector<platform::NativeString>& arguments, const Inspector& inspector) {
  const Options options(arguments);
  if (options.Help) Program::DisplayUsage(Program::kExitSuccess);
  // The process has to end here, because the next line dereferences the path. Help is tested
  // first, so "-h" needs no path.
  if (!options.Path) Program::DisplayUsage(Program::kExitNoPath);
  if (platform::FileExists(*options.Path)) {
    std::string report;
    const bool assembly = inspector(FileToInspect{*options.Path, nullptr, {}}, report);
    // A file that is no assembly still yields a line, an empty one, and the run counts as a
    // success.
    platform::ConsoleWriteLine(ConsoleStream::kOutput, assembly ? report : std::string_view());
    return Program::kExitSuccess;
  }
  if (!platform::DirectoryExists(*options.Path)) Program::DisplayUsage(Program::kExitPathNotFound);
  RunFolderScan(options, inspector);
  return Program::kExitSuccess;
}

}  // namespace

int32_t Program::Main(const std::vector<platform::NativeString>& arguments, const Inspector& inspector) noexcept {
  // The absolute path of the file whose inspection raised the failure;
  // empty when it arose elsewhere. Taken as the failure leaves the
  // inspector: the path itself does not outlive the unwinding.
  platform::NativeString failing_file;
  try {
    // Wraps the caller's inspector so that both modes record the failing file in the same way,
    // while the failure itself still reaches the handlers below.
    const Inspector naming = [&](const FileToInspect& file, std::string& report) {
      try {
        return inspector(file, report);
      } catch (...) {
        // Should GetFullPath throw as well, that second failure is dropped here, so the rethrow
        // below passes on the inspector's own failure, merely without a file name.
        try {
          failing_file = platform::GetFullPath(file.path);
        } catch (...) {
          failing_file.clear();
        }
        throw;
      }
    };
    return Run(arguments, naming);
  } catch (const Exception& failure) {
    return ReportFailure(DescribeFailure(failure, failing_file));
  } catch (const std::exception& failure) {
    return ReportFailure(DescribeFailure(failure, failing_file));
  } catch (...) {
    return ReportFailure(DescribeUnknownFailure(failing_file));
  }
}

// With kExitSuccess the usage text appears without an error line. Run relies on this call not
// returning.
void Program::DisplayUsage(int32_t code) {
  if (code == kExitPathNotFound) {
    platform::ConsoleWriteLine(ConsoleStream::kOutput, "Error: Path not exist.");
  } else if (code == kExitNoPath) {
    platform::ConsoleWriteLine(ConsoleStream::kOutput, "Error: No path.");
  }
  platform::ConsoleWrite(ConsoleStream::kOutput, kUsage);
  platform::ExitProcess(code);
}

namespace {

// After the description's first line: the line that names the file whose
// inspection raised the failure, when there is one.
void AppendFailingFile(std::string& description, platform::NativeStringView failing_file) {
  // A failure outside an inspection, such as one from the walk, leaves the description as it was.
  if (failing_file.empty()) return;
  description += platform::kLineEnd;
  description += "   while inspecting '";
  platform::AppendShownPath(description, failing_file);
  description += "'";
}

}  // namespace

// The source location comes last, after the line for the file: "Kind: message", then "while
// inspecting 'path'", then "at function (file:line)".
std::string Program::DescribeFailure(const Exception& failure, platform::NativeStringView failing_file) {
  const SourceLocation& where = failure.Where();
  std::string description = failure.KindName();
  description += ": ";
  description += failure.Message();
  AppendFailingFile(description, failing_file);
  description += "\r\n   at ";
  description += where.function;
  description += " (";
  description += where.file;
  description += ":";
  description += std::to_string(where.line);
  description += ")";
  return description;
}

// A standard exception carries no source location, so the text ends after the file line.
std::string Program::DescribeFailure(const std::exception& failure, platform::NativeStringView failing_file) {
  std::string description = StandardKindName(failure);
  description += ": ";
  description += failure.what();
  AppendFailingFile(description, failing_file);
  return description;
}

// A catch-all handler has no object to ask for a kind or message, so the first line is fixed.
std::string Program::DescribeUnknownFailure(platform::NativeStringView failing_file) {
  std::string description = "UnknownException: A failure of an unknown kind was raised.";
  AppendFailingFile(description, failing_file);
  return description;
}

}  // namespace tarvel::app
