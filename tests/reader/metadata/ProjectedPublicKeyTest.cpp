// The public key of the platform's contract assemblies, which the virtual
// blob table hands out, against the Assembly row of Microsoft.VisualC.dll in
// tests/data (a GAC copy from the folder 10.0.0.0__b03f5f7f11d50a3a).

#include <gtest/gtest.h>

#include <algorithm>
#include <string_view>

#include "platform/File.h"
#include "platform/NativeString.h"
#include "reader/metadata/Heaps.h"
#include "reader/metadata/MetadataReader.h"
#include "reader/metadata/PEReaderExtensions.h"
#include "reader/metadata/WindowsRuntimeProjection.h"
#include "reader/pe/FileStream.h"
#include "reader/pe/PEReader.h"
#include "support/Sha1.h"

namespace tarvel::testing {
namespace {

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<uint8_t> Unhex(std::string_view hex) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

std::vector<uint8_t> Digest(const std::vector<uint8_t>& message) {
  const std::array<uint8_t, 20> digest = Sha1(message);
  return {digest.begin(), digest.end()};
}

TEST(ProjectedPublicKeyTest, Sha1KnownAnswers) {
  // FIPS 180 examples: one block, the empty message, and a 56-byte message
  // whose padding needs a second block.
  EXPECT_EQ(Digest(Bytes("abc")), Unhex("a9993e364706816aba3e25717850c26c9cd0d89d"));
  EXPECT_EQ(Digest({}), Unhex("da39a3ee5e6b4b0d3255bfef95601890afd80709"));
  EXPECT_EQ(Digest(Bytes("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq")),
            Unhex("84983e441c3bd26ebaae4aa1f95129e5e54670f1"));
}

TEST(ProjectedPublicKeyTest, MatchesTheSignedAssemblyAndItsToken) {
  const std::string path =
      std::string(TARVEL_TEST_DATA_DIR) + "/libmono-microsoft-visualc10.0-cil/Microsoft.VisualC.dll";
  // The test data paths are ASCII, so widening each char is exact.
  const platform::NativeString native_path(path.begin(), path.end());
  PEReader pe_reader(std::make_unique<FileStream>(platform::File::OpenForSharedRead(native_path)));
  const std::unique_ptr<MetadataReader> reader = GetMetadataReader(&pe_reader, MetadataReaderOptions::ProjectWinRT);
  const std::vector<uint8_t> stored_key = reader->GetBlobBytes(reader->GetAssemblyDefinition().GetPublicKey());

  const std::vector<uint8_t> projected_key = BlobHeap::GetVirtualBlobBytes(
      BlobHandle::FromVirtualIndex(static_cast<uint8_t>(VirtualBlobIndex::ProjectedPublicKey), 0));
  ASSERT_EQ(projected_key.size(), 160u);
  EXPECT_EQ(projected_key, stored_key);

  // The token: the last 8 bytes of the key's SHA-1, in reverse order.
  const std::array<uint8_t, 20> digest = Sha1(projected_key);
  std::vector<uint8_t> token(digest.end() - 8, digest.end());
  std::reverse(token.begin(), token.end());
  EXPECT_EQ(token, BlobHeap::GetVirtualBlobBytes(
                       BlobHandle::FromVirtualIndex(static_cast<uint8_t>(VirtualBlobIndex::ProjectedKeyToken), 0)));
  EXPECT_EQ(token, (std::vector<uint8_t>{0xb0, 0x3f, 0x5f, 0x7f, 0x11, 0xd5, 0x0a, 0x3a}));
}

}  // namespace
}  // namespace tarvel::testing
