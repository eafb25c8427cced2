// tarvel-info [-r] [--] PATH...: one JSON object per file, as JSON Lines.
// Built on the installed library alone: its headers and Tarvel::inspect,
// Tarvel::walk.

#include <string>
#include <string_view>
#include <vector>

#include "JsonLines.h"
#include "tarvel/Version.h"
#include "tarvel/base/Exceptions.h"
#include "tarvel/inspect/AssemblyDescription.h"
#include "tarvel/platform/Console.h"
#include "tarvel/platform/Path.h"
#include "tarvel/platform/Process.h"
#include "tarvel/walk/FolderWalk.h"

namespace {

using tarvel::platform::ConsoleStream;
using tarvel::platform::NativeString;

constexpr int32_t kExitRead = 0;
constexpr int32_t kExitSomeFailed = 1;
constexpr int32_t kExitUsage = 2;
constexpr size_t kOutputBatch = size_t{64} * 1024;

constexpr std::string_view kUsage =
    "Usage: tarvel-info [-r] [--] PATH...\n"
    "Writes one JSON object per file (JSON Lines) describing it as a .NET image.\n"
    "A folder gives its files, and with -r those of its sub-folders too.\n"
    "\n"
    "  -r         walk sub-folders too\n"
    "  --         every argument after this is a path\n"
    "  --help     show this text and exit\n"
    "  --version  show the version and exit\n";

// Walks the paths and writes their lines; counts the failures.
class Scan {
 public:
  explicit Scan(bool recursive) : recursive_(recursive) {}

  void Path(const NativeString& path) {
    if (tarvel::platform::FileExists(path)) {
      File(path, nullptr, {});
      Flush();
      return;
    }
    if (!tarvel::platform::DirectoryExists(path)) {
      Failed(path, tarvel::FileNotFoundException("No file or folder of this name."));
      return;
    }
    try {
      tarvel::walk::FolderWalk walk(path, recursive_);
      NativeString file;
      while (walk.Next(file)) {
        File(file, &walk.CurrentFolder(), walk.CurrentName());
        if (output_.size() >= kOutputBatch) Flush();
      }
    } catch (const tarvel::Exception& failure) {
      Failed(path, failure);
    }
  }

  bool AnyFailed() const { return failures_ != 0; }

  // Writes the lines kept so far. A reader that has gone away drops them
  // without a failure (see Console.h).
  void Flush() {
    tarvel::platform::ConsoleWrite(ConsoleStream::kOutput, output_);
    output_.clear();
  }

 private:
  void File(const NativeString& path, const tarvel::platform::Folder* folder, tarvel::platform::NativeStringView name) {
    try {
      const tarvel::AssemblyDescription description =
          folder == nullptr ? tarvel::DescribeFile(path, cache_) : tarvel::DescribeFile(*folder, name, path, cache_);
      tarvel::info::AppendDescriptionLine(output_, tarvel::platform::ToDisplayText(path), description);
    } catch (const tarvel::Exception& failure) {
      Failed(path, failure);
    }
  }

  void Failed(const NativeString& path, const tarvel::Exception& failure) {
    ++failures_;
    tarvel::info::AppendErrorLine(output_, tarvel::platform::ToDisplayText(path), failure);
    if (output_.size() >= kOutputBatch) Flush();
  }

  bool recursive_;
  // Lines not yet written: written in batches, one system call for many
  // small files.
  std::string output_;
  tarvel::FrameworkCache cache_;
  int failures_ = 0;
};

// Writes to standard error what went wrong. When even that write fails
// there is nowhere left to tell it: the exit status alone says it.
void WriteErrorQuietly(const std::string& text) noexcept {
  try {
    tarvel::platform::ConsoleWrite(ConsoleStream::kError, text);
  } catch (...) {
  }
}

int32_t Usage(std::string_view problem) {
  std::string text = "tarvel-info: ";
  text += problem;
  text += '\n';
  text += kUsage;
  WriteErrorQuietly(text);
  return kExitUsage;
}

int32_t ParseAndRun(const std::vector<NativeString>& arguments) {
  bool recursive = false;
  bool options_ended = false;
  std::vector<const NativeString*> paths;
  for (const NativeString& argument : arguments) {
    const std::string text = tarvel::platform::ToDisplayText(argument);
    if (options_ended || text.empty() || text[0] != '-' || text == "-") {
      paths.push_back(&argument);
    } else if (text == "--") {
      options_ended = true;
    } else if (text == "-r") {
      recursive = true;
    } else if (text == "--help") {
      tarvel::platform::ConsoleWrite(ConsoleStream::kOutput, kUsage);
      return kExitRead;
    } else if (text == "--version") {
      tarvel::platform::ConsoleWrite(ConsoleStream::kOutput, "tarvel-info " TARVEL_VERSION_STRING "\n");
      return kExitRead;
    } else {
      return Usage("unknown option '" + text + "'");
    }
  }
  if (paths.empty()) return Usage("no path");
  // As many open folders as the hard limit allows, before the walk sizes
  // its budget, as the tool does.
  tarvel::platform::RaiseOpenFileLimit();
  Scan scan(recursive);
  for (const NativeString* path : paths) scan.Path(*path);
  scan.Flush();
  return scan.AnyFailed() ? kExitSomeFailed : kExitRead;
}

// A failure that ends the run (an output that cannot be written, even the
// help text's; memory exhausted) is told on standard error, status 1.
int32_t Main(const std::vector<NativeString>& arguments) {
  try {
    return ParseAndRun(arguments);
  } catch (const std::exception& failure) {
    WriteErrorQuietly(std::string("tarvel-info: ") + failure.what() + "\n");
    return kExitSomeFailed;
  }
}

}  // namespace

int main(int argc, char** argv) { return tarvel::platform::RunMain(argc, argv, Main); }
