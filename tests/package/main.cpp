// Writes for one file what the tool's file mode writes: the report text, or an
// empty line when the file is no assembly, ended by CR LF. Malformed images
// are reported on standard error by the library itself.
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include <tarvel/inspect/Inspection.h>
#include <tarvel/base/Exceptions.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: tarvel_consumer file\n", stderr);
    return 2;
  }
  try {
    tarvel::FrameworkCache cache;
    const std::optional<std::string> report = tarvel::ReadMetadata(tarvel::platform::FromDisplayText(argv[1]), cache);
    const std::string line = report.value_or(std::string()) + "\r\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    return 0;
  } catch (const tarvel::Exception& failure) {
    std::fprintf(stderr, "%s: %s\n", failure.KindName(), failure.Message().c_str());
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
  }
  return 1;
}
