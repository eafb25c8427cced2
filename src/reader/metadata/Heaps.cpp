#include "reader/metadata/Heaps.h"

#include <array>
#include <unordered_map>
#include <utility>

#include "base/Text.h"
#include "reader/metadata/MetadataReads.h"
#include "reader/metadata/MetadataStringDecoder.h"
#include "reader/metadata/WindowsRuntimeProjection.h"
#include "reader/pe/Throw.h"

namespace tarvel {

namespace Throw = detail::Throw;

namespace detail {

// Bytes made for virtual blob handles, owned here for the reader's life so
// that every block handed out stays valid.
class VirtualHeap {
 public:
  // The block of the stored bytes for `raw_handle`, made by `make` on first use.
  template <typename Make>
  MemoryBlock GetOrAdd(uint32_t raw_handle, Make make) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = blobs_.find(raw_handle);
    if (found == blobs_.end()) found = blobs_.emplace(raw_handle, make()).first;
    return MemoryBlock(found->second.data(), static_cast<int32_t>(found->second.size()));
  }

 private:
  std::mutex mutex_;
  // Node-based, so stored bytes never move.
  std::unordered_map<uint32_t, std::vector<uint8_t>> blobs_;
};

}  // namespace detail

namespace {

// Plain bytes without a closing zero, because they are handed to the decoder as a span placed
// before the stored text.
constexpr uint8_t kWinRTPrefix[] = {'<', 'W', 'i', 'n', 'R', 'T', '>'};

constexpr uint8_t kProjectedKeyToken[] = {0xb0, 0x3f, 0x5f, 0x7f, 0x11, 0xd5, 0x0a, 0x3a};

// The public-key blob whose token is kProjectedKeyToken: a 12-byte header
// (signature algorithm CALG_RSA_SIGN, hash algorithm CALG_SHA1, key length
// 148) and a PUBLICKEYBLOB of a 1024-bit RSA key. Taken from the Assembly
// row of an assembly signed with that key.
constexpr uint8_t kProjectedPublicKey[160] = {
    0x00, 0x24, 0x00, 0x00, 0x04, 0x80, 0x00, 0x00, 0x94, 0x00, 0x00, 0x00, 0x06, 0x02, 0x00, 0x00, 0x00, 0x24,
    0x00, 0x00, 0x52, 0x53, 0x41, 0x31, 0x00, 0x04, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x07, 0xd1, 0xfa, 0x57,
    0xc4, 0xae, 0xd9, 0xf0, 0xa3, 0x2e, 0x84, 0xaa, 0x0f, 0xae, 0xfd, 0x0d, 0xe9, 0xe8, 0xfd, 0x6a, 0xec, 0x8f,
    0x87, 0xfb, 0x03, 0x76, 0x6c, 0x83, 0x4c, 0x99, 0x92, 0x1e, 0xb2, 0x3b, 0xe7, 0x9a, 0xd9, 0xd5, 0xdc, 0xc1,
    0xdd, 0x9a, 0xd2, 0x36, 0x13, 0x21, 0x02, 0x90, 0x0b, 0x72, 0x3c, 0xf9, 0x80, 0x95, 0x7f, 0xc4, 0xe1, 0x77,
    0x10, 0x8f, 0xc6, 0x07, 0x77, 0x4f, 0x29, 0xe8, 0x32, 0x0e, 0x92, 0xea, 0x05, 0xec, 0xe4, 0xe8, 0x21, 0xc0,
    0xa5, 0xef, 0xe8, 0xf1, 0x64, 0x5c, 0x4c, 0x0c, 0x93, 0xc1, 0xab, 0x99, 0x28, 0x5d, 0x62, 0x2c, 0xaa, 0x65,
    0x2c, 0x1d, 0xfa, 0xd6, 0x3d, 0x74, 0x5d, 0x6f, 0x2d, 0xe5, 0xf1, 0x7e, 0x5e, 0xaf, 0x0f, 0xc4, 0x96, 0x3d,
    0x26, 0x1c, 0x8a, 0x12, 0x43, 0x65, 0x18, 0x20, 0x6d, 0xc0, 0x93, 0x34, 0x4d, 0x5a, 0xd2, 0x93,
};

// A custom-attribute value (II.23.3): prolog, the targets (bytes 2-5, filled
// in per handle), one named property AllowMultiple of type boolean.
constexpr std::array<uint8_t, 25> MakeAttributeUsage(uint8_t allow_multiple) {
  // 0x0d is the length of the name, 13 characters at positions 11 to 23. The flag is then the last
  // byte, position 24, which makes up the 25.
  return {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x54, 0x02, 0x0d, 'A',           'l',
          'l',  'o',  'w',  'M',  'u',  'l',  't',  'i',  'p',  'l',  'e',  allow_multiple};
}
constexpr std::array<uint8_t, 25> kAttributeUsageSingle = MakeAttributeUsage(0);
constexpr std::array<uint8_t, 25> kAttributeUsageMultiple = MakeAttributeUsage(1);

}  // namespace

// The index is signed, so both ends are tested; a negative one would otherwise read before the
// array.
std::string_view VirtualString(int32_t index) {
  if (index < 0 || index >= kVirtualStringCount) Throw::IndexOutOfRange();
  return kVirtualStrings[index];
}

// --- StringHeap

// The virtual string table is constant data: no metadata kind needs more.
StringHeap::StringHeap(MemoryBlock block) : block_(TrimEnd(block)) {}

MemoryBlock StringHeap::TrimEnd(MemoryBlock block) {
  if (block.Length() == 0) return block;
  // Backwards a window at a time: a heap read as it is reached is read
  // only at its end (where a few zeros at most are the rule).
  constexpr int32_t kWindow = 64;
  int32_t last = block.Length() - 1;
  while (last >= 0) {
    const int32_t start = last >= kWindow ? last - kWindow + 1 : 0;
    const std::span<const uint8_t> window = block.GetSpan(start, last - start + 1);
    while (last >= start && window[static_cast<size_t>(last - start)] == 0) --last;
    if (last >= start) break;
  }
  if (last == block.Length() - 1) return block;
  // One 0x00 stays behind the last other byte (index -1 for all zeros).
  return block.GetMemoryBlockAt(0, last + 2);
}

std::u16string StringHeap::GetString(StringHandle handle, const MetadataStringDecoder& decoder) const {
  if (!handle.IsVirtual()) return GetNonVirtualString(handle, decoder, {});
  return GetVirtualHandleString(handle, decoder);
}

std::u16string StringHeap::GetNonVirtualString(StringHandle handle, const MetadataStringDecoder& decoder,
                                               std::span<const uint8_t> prefix) const {
  const char terminator = handle.Kind() == StringKind::DotTerminated ? '.' : '\0';
  int32_t bytes_read = 0;
  return detail::PeekUtf8NullTerminated(block_, handle.Offset(), prefix, decoder, bytes_read, terminator);
}

std::u16string StringHeap::GetVirtualHandleString(StringHandle handle, const MetadataStringDecoder& decoder) const {
  switch (handle.Kind()) {
    case StringKind::Virtual:
      return AsciiToUtf16(VirtualString(handle.Offset()));
    case StringKind::WinRTPrefixed:
      return GetNonVirtualString(handle, decoder, kWinRTPrefix);
    default:
      throw detail::UnexpectedValue(static_cast<int64_t>(handle.Kind()), "StringKind");
  }
}

bool StringHeap::EqualsDecoded(StringHandle handle, std::string_view ascii_text,
                               const MetadataStringDecoder& decoder) const {
  // For a WinRTPrefixed handle the prefix is part of the text compared.
  return GetString(handle, decoder) == AsciiToUtf16(ascii_text);
}

// --- BlobHeap

// The virtual blob table is constant data: no metadata kind needs more.
BlobHeap::BlobHeap(MemoryBlock block) : block_(block) {}

BlobHeap::BlobHeap() = default;
BlobHeap::~BlobHeap() = default;

// A heap is moved only while the reader is built, before any thread asks it
// for a virtual blob; the lock is not moved.
BlobHeap::BlobHeap(BlobHeap&& other) noexcept : block_(other.block_), virtual_heap_(std::move(other.virtual_heap_)) {}

// Replacing the virtual heap frees this object's earlier virtual blobs, so blocks handed out from
// them must no longer be in use. Neither object's lock is taken, so no other thread may be using
// either one.
BlobHeap& BlobHeap::operator=(BlobHeap&& other) noexcept {
  if (this != &other) {
    virtual_heap_ = std::move(other.virtual_heap_);
    block_ = other.block_;
  }
  return *this;
}

MemoryBlock BlobHeap::GetMemoryBlock(BlobHandle handle) const {
  if (handle.IsVirtual()) return GetVirtualHandleMemoryBlock(handle);
  const int32_t offset = handle.Offset();
  int32_t prefix_size = 0;
  const int32_t length = detail::PeekCompressedInteger(block_, offset, prefix_size);
  if (length == detail::kInvalidCompressedInteger) return MemoryBlock();
  // offset + prefix_size cannot overflow: the prefix lies inside the heap.
  return block_.GetMemoryBlockAt(offset + prefix_size, length);
}

std::vector<uint8_t> BlobHeap::GetBytes(BlobHandle handle) const {
  const std::span<const uint8_t> bytes = GetMemoryBlock(handle).AsSpan();
  return {bytes.begin(), bytes.end()};
}

detail::VirtualHeap& BlobHeap::GetOrCreateVirtualHeap() const {
  const std::lock_guard<std::mutex> lock(virtual_heap_mutex_);
  if (virtual_heap_ == nullptr) virtual_heap_ = std::make_unique<detail::VirtualHeap>();
  return *virtual_heap_;
}

MemoryBlock BlobHeap::GetVirtualHandleMemoryBlock(BlobHandle handle) const {
  // The key is the whole handle value, so AttributeUsage blobs with different targets get separate
  // entries. The bytes are made while the VirtualHeap's lock is held, so the callback must not
  // call back into that heap. If it throws, nothing is stored.
  return GetOrCreateVirtualHeap().GetOrAdd(handle.Value(), [handle] { return GetVirtualBlobBytes(handle); });
}

std::vector<uint8_t> BlobHeap::GetVirtualBlobBytes(BlobHandle handle) {
  const uint8_t index = handle.VirtualIndex();
  switch (index) {
    // Index 0 is a valid virtual blob with no bytes, not an error.
    case 0:
      return {};
    case static_cast<uint8_t>(VirtualBlobIndex::ProjectedKeyToken):
      return {std::begin(kProjectedKeyToken), std::end(kProjectedKeyToken)};
    case static_cast<uint8_t>(VirtualBlobIndex::ProjectedPublicKey):
      return {std::begin(kProjectedPublicKey), std::end(kProjectedPublicKey)};
    case static_cast<uint8_t>(VirtualBlobIndex::AttributeUsageSingle):
    case static_cast<uint8_t>(VirtualBlobIndex::AttributeUsageMultiple): {
      const auto& pattern = index == static_cast<uint8_t>(VirtualBlobIndex::AttributeUsageSingle)
                                ? kAttributeUsageSingle
                                : kAttributeUsageMultiple;
      // The pattern is shared constant data, so the targets are written into a copy.
      std::vector<uint8_t> bytes(pattern.begin(), pattern.end());
      const uint16_t targets = handle.VirtualParameter();
      // The targets are a little-endian 32-bit number of which the handle holds only the low 16
      // bits: 0x0204 is stored as 04 02 00 00.
      bytes[2] = static_cast<uint8_t>(targets & 0xFF);
      bytes[3] = static_cast<uint8_t>(targets >> 8);
      bytes[4] = 0;
      bytes[5] = 0;
      return bytes;
    }
    default:
      Throw::IndexOutOfRange();
  }
}

}  // namespace tarvel
