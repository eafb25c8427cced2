// The inspection of an image in memory reads its metadata in place. Own
// executable: it replaces the global operator new.

#include <gtest/gtest.h>

#include <vector>

#include "inspect/Inspection.h"
#include "support/ImageBuilder.h"
#include "support/LargestAllocation.h"
#include "support/MetadataBuilder.h"
#include "support/MetadataTables.h"

namespace tarvel {
namespace {

using namespace ::tarvel::testing::tables;

TEST(InspectionAllocationTest, MetadataInMemoryIsNotCopied) {
  // A blob of 1 MiB makes the metadata block far larger than what the
  // inspection allocates for itself.
  constexpr size_t kBlobSize = 1 << 20;
  testing::MetadataBuilder metadata;
  metadata.AddBlob(std::vector<uint8_t>(kBlobSize, 0x5A));
  metadata.Rows(kAssembly, {{0x8004, 1, 2, 3, 4, 0, 0, 0, 0}});
  const std::vector<uint8_t> image = testing::ImageBuilder().Metadata(metadata.Build().bytes).Build().bytes;
  ASSERT_GT(image.size(), kBlobSize);
  FrameworkCache cache;
  InspectionOutcome outcome;
  const size_t largest = testing::LargestAllocationDuring([&] { outcome = InspectImageBytes(image, cache); });
  EXPECT_EQ(outcome.text, "Unknown, v1.2.3.4");
  EXPECT_LT(largest, size_t{64 * 1024});
}

}  // namespace
}  // namespace tarvel
