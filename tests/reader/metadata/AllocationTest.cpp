// Declared counts must not size allocations before the metadata shows it
// holds that many entries. Own executable: it replaces the global operator new.

#include <gtest/gtest.h>

#include <vector>

#include "reader/metadata/MetadataTestUtil.h"
#include "support/LargestAllocation.h"

namespace tarvel::testing {
namespace {

// Far below 32767 stream headers of any in-memory form.
constexpr size_t kSmallAllocation = 16 * 1024;

TEST(MetadataAllocationTest, StreamCountDoesNotSizeTheHeaderList) {
  BuiltMetadata built = MetadataBuilder().Build();
  built.PatchUInt16(built.stream_count_offset, 0x7FFF);
  // A root with version "v1" declaring 0x7FFF streams and holding none.
  const std::vector<uint8_t> root_alone = {'B', 'S', 'J', 'B', 1,   0,   1, 0, 0, 0, 0,    0,
                                           4,   0,   0,   0,   'v', '1', 0, 0, 0, 0, 0xFF, 0x7F};
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    std::string failure;
  };
  const Case kCases[] = {
      {"root alone", root_alone, Bad("Stream header too small.")},
      {"root with its streams", built.bytes, Bad("Stream header too small.")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string failure;
    const size_t largest = LargestAllocationDuring([&] {
      failure = FailureOf([&] {
        MetadataReader(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), MetadataReaderOptions::ProjectWinRT);
      });
    });
    EXPECT_EQ(failure, c.failure);
    EXPECT_LT(largest, kSmallAllocation);
  }
}

}  // namespace
}  // namespace tarvel::testing
