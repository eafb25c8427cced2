// The whole inspection of one image held in memory, as the tool makes it of
// a file: PE headers, metadata block, the metadata reader with Windows
// Runtime projection, the attribute walk, the framework text and the
// version. A malformed image is an outcome, reported for that file; every
// failure that leaves the inspection would end the tool's run: a finding.

#include <string>
#include <string_view>

#include "FuzzTarget.h"
#include "inspect/Inspection.h"

namespace tarvel::fuzz {
namespace {

// Whether the text ends in ", v" and four decimal 16-bit fields.
bool EndsWithVersion(const std::string& text) {
  const size_t start = text.rfind(", v");
  if (start == std::string::npos) return false;
  std::string_view rest = std::string_view(text).substr(start + 3);
  for (int field = 0; field < 4; ++field) {
    size_t digits = 0;
    unsigned value = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9' && digits < 6) {
      value = value * 10 + static_cast<unsigned>(rest[digits] - '0');
      ++digits;
    }
    if (digits == 0 || value > 65535 || (digits > 1 && rest[0] == '0')) return false;
    rest.remove_prefix(digits);
    if (field < 3) {
      if (rest.empty() || rest[0] != '.') return false;
      rest.remove_prefix(1);
    }
  }
  return rest.empty();
}

void Inspect(std::span<const uint8_t> bytes) {
  FrameworkCache cache;
  const InspectionOutcome outcome = InspectImageBytes(bytes, cache);
  switch (outcome.kind) {
    case InspectionOutcome::Kind::kAssembly:
      Require(EndsWithVersion(outcome.text), "report text ends with the version");
      break;
    case InspectionOutcome::Kind::kMalformed:
      Require(!outcome.text.empty(), "a malformed image has a message");
      break;
    case InspectionOutcome::Kind::kNotAnAssembly:
      Require(outcome.text.empty(), "no text for what is no assembly");
      break;
  }
  // The second inspection is answered partly from the filled cache, and
  // must not differ.
  const InspectionOutcome again = InspectImageBytes(bytes, cache);
  Require(again.kind == outcome.kind && again.text == outcome.text, "the same bytes give the same outcome");
}

}  // namespace
}  // namespace tarvel::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return tarvel::fuzz::RunInput([&] { tarvel::fuzz::Inspect({data, size}); });
}
