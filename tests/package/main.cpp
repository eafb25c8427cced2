// Writes for one file what the tool's file mode writes, through the
// in-memory inspection (InspectImageBytes): the report text, or an empty
// line when the file is no assembly, ended by CR LF; a malformed image gives
// "path: message" on standard error first, as the tool's does. The file's
// inspection by its path (InspectFile) must give the same outcome.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <tarvel/base/Exceptions.h>
#include <tarvel/inspect/Inspection.h>
#include <tarvel/platform/NativeString.h>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: tarvel_consumer file\n", stderr);
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "%s: cannot be opened\n", argv[1]);
    return 1;
  }
  const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  try {
    tarvel::FrameworkCache cache;
    const tarvel::InspectionOutcome outcome = tarvel::InspectImageBytes(bytes, cache);
    const tarvel::InspectionOutcome from_file = tarvel::InspectFile(tarvel::platform::FromDisplayText(argv[1]), cache);
    if (from_file.kind != outcome.kind || from_file.text != outcome.text) {
      std::fprintf(stderr, "%s: InspectFile gives '%s', InspectImageBytes '%s'\n", argv[1], from_file.text.c_str(),
                   outcome.text.c_str());
      return 1;
    }
    std::string line;
    switch (outcome.kind) {
      case tarvel::InspectionOutcome::Kind::kAssembly:
        line = outcome.text;
        break;
      case tarvel::InspectionOutcome::Kind::kMalformed:
        std::fprintf(stderr, "%s: %s\r\n", argv[1], outcome.text.c_str());
        break;
      case tarvel::InspectionOutcome::Kind::kNotAnAssembly:
        break;
    }
    line += "\r\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    return 0;
  } catch (const tarvel::Exception& failure) {
    std::fprintf(stderr, "%s: %s\n", failure.KindName(), failure.Message().c_str());
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "%s\n", failure.what());
  }
  return 1;
}
