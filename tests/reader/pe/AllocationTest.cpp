// Declared counts must not size allocations before the image shows it holds
// that many rows. Own executable: it replaces the global operator new.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/Exceptions.h"
#include "reader/pe/PEReader.h"
#include "reader/pe/ReadOnlyUnmanagedMemoryStream.h"
#include "support/ImageBuilder.h"
#include "support/LargestAllocation.h"

namespace tarvel {
namespace {

// Far below 32767 section rows of any in-memory form, far above what reading
// a few hundred bytes of headers needs.
constexpr size_t kSmallAllocation = 16 * 1024;

std::string HeadersFailure(const std::vector<uint8_t>& bytes) {
  try {
    PEReader reader(std::make_unique<ReadOnlyUnmanagedMemoryStream>(bytes.data(), static_cast<int32_t>(bytes.size())));
    reader.GetPEHeaders();
  } catch (const BadImageFormatException& failure) {
    return failure.Message();
  }
  return "ok";
}

TEST(PEAllocationTest, SectionCountDoesNotSizeTheSectionTable) {
  // A 20-byte COFF header declaring 0x7FFF sections (found by fuzzing), and
  // a PE image declaring 0x7FFF sections with one present.
  std::vector<uint8_t> coff_header(20, 0);
  coff_header[0] = 0x4C;
  coff_header[1] = 0x01;
  coff_header[2] = 0xFF;
  coff_header[3] = 0x7F;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string failure;
  };
  const Case kCases[] = {
      {"COFF header alone", coff_header, "Image is either too small or contains an invalid byte offset or count."},
      {"PE image with one section row", testing::ImageBuilder().NumberOfSections(0x7FFF).Build().bytes,
       "Image is too small."},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string failure;
    const size_t largest = testing::LargestAllocationDuring([&] { failure = HeadersFailure(c.bytes); });
    EXPECT_EQ(failure, c.failure);
    EXPECT_LT(largest, kSmallAllocation);
  }
}

}  // namespace
}  // namespace tarvel
