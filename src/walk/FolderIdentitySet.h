#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/Folder.h"

namespace tarvel::walk::detail {

// The identities of the folders a walk has entered, kept small: a walk
// enters every folder of the tree and keeps one identity for each, so this
// is what grows with the tree, not with the queue. Each identity whose
// device is among the first 65,535 met and whose object number (inode) fits
// in 48 bits takes one 64-bit slot of an open-addressing table filled to at
// most 4/5: 8 to 16 bytes a folder (about 68 in a node-based set). Others
// (a file system that uses the high bits of inode numbers, Windows file IDs)
// go to a node-based set.
class FolderIdentitySet {
 public:
  bool Contains(const platform::FolderIdentity& identity) const;
  // False when the identity was there already.
  bool Insert(const platform::FolderIdentity& identity);

  size_t Size() const noexcept { return count_ + wide_.size(); }

 private:
  struct IdentityHash {
    size_t operator()(const platform::FolderIdentity& identity) const noexcept;
  };

  // The packed key (never 0), or 0 when the identity does not pack.
  // `add_device` lets a new device take the next index.
  uint64_t PackedKey(const platform::FolderIdentity& identity, bool add_device);
  uint64_t PackedKey(const platform::FolderIdentity& identity) const;
  // The slot holding `key`, or the empty one where it would go.
  size_t SlotOf(uint64_t key) const noexcept;
  void Grow();

  std::unordered_map<uint64_t, uint64_t> device_indexes_;  // device -> index + 1
  std::vector<uint64_t> slots_;                            // 0: empty; size a power of two
  size_t count_ = 0;
  std::unordered_set<platform::FolderIdentity, IdentityHash> wide_;
};

}  // namespace tarvel::walk::detail
