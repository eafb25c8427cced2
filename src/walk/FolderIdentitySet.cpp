/*
 * Remembers folder identities in one of two places: a linear-probing table of packed 64-bit keys,
 * or a node-based set for identities that give no key. Insert and Contains both start from
 * PackedKey, and only Insert may give a new device an index. An index never changes once given, so
 * an identity is looked up where it was stored.
 */
#include "walk/FolderIdentitySet.h"

namespace tarvel::walk::detail {

namespace {

constexpr unsigned kObjectBits = 48;
constexpr uint64_t kObjectLimit = uint64_t{1} << kObjectBits;
constexpr uint64_t kDeviceLimit = uint64_t{1} << (64 - kObjectBits);  // index + 1 below it
constexpr size_t kFirstSlotCount = 64;

// A 64-bit mix (the finaliser of SplitMix64): nearby inode numbers spread
// over the whole table.
uint64_t Mix(uint64_t value) noexcept {
  value ^= value >> 30;
  value *= 0xBF58476D1CE4E5B9u;
  value ^= value >> 27;
  value *= 0x94D049BB133111EBu;
  value ^= value >> 31;
  return value;
}

}  // namespace

size_t FolderIdentitySet::IdentityHash::operator()(const platform::FolderIdentity& identity) const noexcept {
  return static_cast<size_t>(Mix(identity.device * 0x9E3779B97F4A7C15u ^ identity.object));
}

uint64_t FolderIdentitySet::PackedKey(const platform::FolderIdentity& identity) const {
  if (identity.object >= kObjectLimit) return 0;
  const auto found = device_indexes_.find(identity.device);
  if (found == device_indexes_.end()) return 0;
  return found->second << kObjectBits | identity.object;
}

uint64_t FolderIdentitySet::PackedKey(const platform::FolderIdentity& identity, bool add_device) {
  if (identity.object >= kObjectLimit) return 0;
  auto found = device_indexes_.find(identity.device);
  if (found == device_indexes_.end()) {
    const uint64_t next = device_indexes_.size() + 1;
    if (!add_device || next >= kDeviceLimit) return 0;
    found = device_indexes_.emplace(identity.device, next).first;
  }
  // Indexes start at 1, so even object 0 gives a nonzero key: index 2 with object 5 packs to
  // 0x0002000000000005.
  return found->second << kObjectBits | identity.object;
}

size_t FolderIdentitySet::SlotOf(uint64_t key) const noexcept {
  // Needs a non-empty table with a free slot, or the probe would have nowhere to stop.
  const size_t mask = slots_.size() - 1;
  size_t slot = static_cast<size_t>(Mix(key)) & mask;
  while (slots_[slot] != 0 && slots_[slot] != key) slot = (slot + 1) & mask;
  return slot;
}

bool FolderIdentitySet::Contains(const platform::FolderIdentity& identity) const {
  const uint64_t key = PackedKey(identity);
  // A nonzero key means Insert has met the device, and that call also allocates the table.
  if (key != 0) return slots_[SlotOf(key)] == key;
  // An identity that does not pack now never packed: its device had no
  // index or its object number is too large, and an index once given stays.
  return wide_.contains(identity);
}

bool FolderIdentitySet::Insert(const platform::FolderIdentity& identity) {
  const uint64_t key = PackedKey(identity, true);
  if (key == 0) return wide_.insert(identity).second;
  if (slots_.empty()) slots_.assign(kFirstSlotCount, 0);
  size_t slot = SlotOf(key);
  if (slots_[slot] == key) return false;
  // With 64 slots the 51st key fits (255 <= 256) and the 52nd (260) doubles the table; the mask
  // changes, so the slot is looked up again.
  if ((count_ + 1) * 5 > slots_.size() * 4) {
    Grow();
    slot = SlotOf(key);
  }
  slots_[slot] = key;
  ++count_;
  return true;
}

void FolderIdentitySet::Grow() {
  std::vector<uint64_t> old(slots_.size() * 2, 0);
  // After the swap SlotOf probes the new, larger table.
  old.swap(slots_);
  for (const uint64_t key : old) {
    if (key != 0) slots_[SlotOf(key)] = key;
  }
}

}  // namespace tarvel::walk::detail
