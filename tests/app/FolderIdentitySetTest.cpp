#include "walk/FolderIdentitySet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace tarvel::walk::detail {
namespace {

using platform::FolderIdentity;

// The set against a reference set, over identities chosen to meet every
// way of keeping them: near and far inode numbers, inode numbers with their
// high bits set (overlayfs' xino, Windows file IDs), the same inode number
// on several devices, and more devices than the packed form names.
TEST(FolderIdentitySetTest, AgreesWithAReferenceSet) {
  struct Case {
    const char* label;
    std::vector<FolderIdentity> identities;
  };
  std::vector<FolderIdentity> sequential;
  for (uint64_t inode = 1; inode <= 200'000; ++inode) sequential.push_back({2049, inode});
  std::vector<FolderIdentity> wide;
  for (uint64_t i = 0; i < 1'000; ++i) {
    wide.push_back({2049, (uint64_t{1} << 48) + i});
    wide.push_back({2049, i});  // the same low 48 bits, packed
    wide.push_back({2049, ~uint64_t{0} - i});
  }
  std::vector<FolderIdentity> same_inodes;
  for (uint64_t device = 0; device < 50; ++device) {
    for (uint64_t inode = 0; inode < 100; ++inode) same_inodes.push_back({device * 0x1000001, inode});
  }
  std::vector<FolderIdentity> many_devices;
  for (uint64_t device = 0; device < 70'000; ++device) many_devices.push_back({device, 7});
  std::vector<FolderIdentity> random;
  std::mt19937_64 generator(19);
  for (int i = 0; i < 50'000; ++i) random.push_back({generator() % 3, generator() % 100'000});
  const Case cases[] = {{"sequential inodes", sequential},
                        {"wide inodes", wide},
                        {"one inode on many devices", same_inodes},
                        {"more devices than pack", many_devices},
                        {"random with repeats", random}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    FolderIdentitySet set;
    std::set<std::pair<uint64_t, uint64_t>> reference;
    size_t mismatches = 0;
    for (const FolderIdentity& identity : c.identities) {
      const bool was_in = reference.contains({identity.device, identity.object});
      mismatches += set.Contains(identity) != was_in;
      mismatches += set.Insert(identity) == was_in;
      mismatches += !set.Contains(identity);
      reference.insert({identity.device, identity.object});
    }
    EXPECT_EQ(mismatches, 0u);
    EXPECT_EQ(set.Size(), reference.size());
    // Neighbours never inserted are not found.
    for (const FolderIdentity& identity : c.identities) {
      const FolderIdentity other_device{identity.device + 1'000'000, identity.object};
      const FolderIdentity other_object{identity.device, identity.object + 1'000'000'000};
      mismatches += set.Contains(other_device) != reference.contains({other_device.device, other_device.object});
      mismatches += set.Contains(other_object) != reference.contains({other_object.device, other_object.object});
    }
    EXPECT_EQ(mismatches, 0u);
  }
}

}  // namespace
}  // namespace tarvel::walk::detail
