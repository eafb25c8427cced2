#include "reader/metadata/Heaps.h"

#include <array>

#include "platform/Text.h"
#include "reader/pe/Throw.h"
#include "reader/pe/Utf8Decoder.h"

namespace tarvel {

namespace {

constexpr std::string_view kVirtualStrings[kVirtualStringCount] = {
    "System.Runtime.WindowsRuntime",
    "System.Runtime",
    "System.ObjectModel",
    "System.Runtime.WindowsRuntime.UI.Xaml",
    "System.Runtime.InteropServices.WindowsRuntime",
    "System.Numerics.Vectors",
    "Dispose",
    "AttributeTargets",
    "AttributeUsageAttribute",
    "Color",
    "CornerRadius",
    "DateTimeOffset",
    "Duration",
    "DurationType",
    "EventHandler`1",
    "EventRegistrationToken",
    "Exception",
    "GeneratorPosition",
    "GridLength",
    "GridUnitType",
    "ICommand",
    "IDictionary`2",
    "IDisposable",
    "IEnumerable",
    "IEnumerable`1",
    "IList",
    "IList`1",
    "INotifyCollectionChanged",
    "INotifyPropertyChanged",
    "IReadOnlyDictionary`2",
    "IReadOnlyList`1",
    "KeyTime",
    "KeyValuePair`2",
    "Matrix",
    "Matrix3D",
    "Matrix3x2",
    "Matrix4x4",
    "NotifyCollectionChangedAction",
    "NotifyCollectionChangedEventArgs",
    "NotifyCollectionChangedEventHandler",
    "Nullable`1",
    "Plane",
    "Point",
    "PropertyChangedEventArgs",
    "PropertyChangedEventHandler",
    "Quaternion",
    "Rect",
    "RepeatBehavior",
    "RepeatBehaviorType",
    "Size",
    "System",
    "System.Collections",
    "System.Collections.Generic",
    "System.Collections.Specialized",
    "System.ComponentModel",
    "System.Numerics",
    "System.Windows.Input",
    "Thickness",
    "TimeSpan",
    "Type",
    "Uri",
    "Vector2",
    "Vector3",
    "Vector4",
    "Windows.Foundation",
    "Windows.UI",
    "Windows.UI.Xaml",
    "Windows.UI.Xaml.Controls.Primitives",
    "Windows.UI.Xaml.Media",
    "Windows.UI.Xaml.Media.Animation",
    "Windows.UI.Xaml.Media.Media3D",
};

constexpr uint8_t kWinRTPrefix[] = {'<', 'W', 'i', 'n', 'R', 'T', '>'};

constexpr uint8_t kProjectedKeyToken[] = {0xb0, 0x3f, 0x5f, 0x7f, 0x11, 0xd5, 0x0a, 0x3a};

// A custom-attribute value (II.23.3): prolog, the targets (bytes 2-5, filled
// in per handle), one named property AllowMultiple of type boolean.
constexpr std::array<uint8_t, 25> MakeAttributeUsage(uint8_t allow_multiple) {
  return {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x54, 0x02, 0x0d, 'A', 'l',
          'l',  'o',  'w',  'M',  'u',  'l',  't',  'i',  'p',  'l',  'e',  allow_multiple};
}
constexpr std::array<uint8_t, 25> kAttributeUsageSingle = MakeAttributeUsage(0);
constexpr std::array<uint8_t, 25> kAttributeUsageMultiple = MakeAttributeUsage(1);

}  // namespace

std::string_view VirtualString(int32_t index) {
  if (index < 0 || index >= kVirtualStringCount) Throw::IndexOutOfRange();
  return kVirtualStrings[index];
}

// --- StringHeap

StringHeap::StringHeap(MemoryBlock block, MetadataKind /*kind*/) : block_(TrimEnd(block)) {
  // The virtual string table is constant data, so no kind needs more.
}

MemoryBlock StringHeap::TrimEnd(MemoryBlock block) {
  if (block.Length() == 0) return block;
  const std::span<const uint8_t> bytes = block.AsSpan();
  int32_t last = block.Length() - 1;
  while (last >= 0 && bytes[static_cast<size_t>(last)] == 0) --last;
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
  return block_.PeekUtf8NullTerminated(handle.Offset(), prefix, decoder, bytes_read, terminator);
}

std::u16string StringHeap::GetVirtualHandleString(StringHandle handle, const MetadataStringDecoder& decoder) const {
  switch (handle.Kind()) {
    case StringKind::Virtual:
      return AsciiToUtf16(VirtualString(handle.Offset()));
    case StringKind::WinRTPrefixed:
      return GetNonVirtualString(handle, decoder, kWinRTPrefix);
    default:
      throw UnexpectedValue(static_cast<int64_t>(handle.Kind()), "StringKind");
  }
}

bool StringHeap::EqualsRaw(StringHandle handle, std::string_view ascii_text) const {
  return block_.CompareUtf8NullTerminatedStringWithAsciiString(handle.Offset(), ascii_text) == 0;
}

bool StringHeap::Equals(StringHandle handle, std::string_view ascii_text,
                        const MetadataStringDecoder& decoder) const {
  if (handle.Kind() == StringKind::Plain && &decoder == &MetadataStringDecoder::DefaultUTF8()) {
    return EqualsRaw(handle, ascii_text);
  }
  return GetString(handle, decoder) == AsciiToUtf16(ascii_text);
}

// --- BlobHeap

BlobHeap::BlobHeap(MemoryBlock block, MetadataKind /*kind*/) : block_(block) {
  // The virtual blob table is constant data, so no kind needs more.
}

BlobHeap::BlobHeap(BlobHeap&& other) noexcept
    : block_(other.block_), virtual_heap_(other.virtual_heap_.exchange(nullptr)) {}

BlobHeap& BlobHeap::operator=(BlobHeap&& other) noexcept {
  if (this != &other) {
    delete virtual_heap_.exchange(other.virtual_heap_.exchange(nullptr));
    block_ = other.block_;
  }
  return *this;
}

BlobHeap::~BlobHeap() { delete virtual_heap_.load(); }

MemoryBlock BlobHeap::GetMemoryBlock(BlobHandle handle) const {
  if (handle.IsVirtual()) return GetVirtualHandleMemoryBlock(handle);
  const int32_t offset = handle.Offset();
  int32_t prefix_size = 0;
  const int32_t length = block_.PeekCompressedInteger(offset, prefix_size);
  if (length == kInvalidCompressedInteger) return MemoryBlock();
  // offset + prefix_size cannot overflow: the prefix lies inside the heap.
  return block_.GetMemoryBlockAt(offset + prefix_size, length);
}

std::vector<uint8_t> BlobHeap::GetBytes(BlobHandle handle) const {
  const std::span<const uint8_t> bytes = GetMemoryBlock(handle).AsSpan();
  return {bytes.begin(), bytes.end()};
}

VirtualHeap& BlobHeap::GetOrCreateVirtualHeap() const {
  VirtualHeap* heap = virtual_heap_.load(std::memory_order_acquire);
  if (heap != nullptr) return *heap;
  auto* made = new VirtualHeap();
  if (virtual_heap_.compare_exchange_strong(heap, made, std::memory_order_acq_rel)) return *made;
  delete made;  // another thread installed one first
  return *heap;
}

MemoryBlock BlobHeap::GetVirtualHandleMemoryBlock(BlobHandle handle) const {
  return GetOrCreateVirtualHeap().GetOrAdd(handle.Value(), [handle] { return GetVirtualBlobBytes(handle); });
}

std::vector<uint8_t> BlobHeap::GetVirtualBlobBytes(BlobHandle handle) {
  const uint8_t index = handle.VirtualIndex();
  switch (index) {
    case 0:
      return {};
    case static_cast<uint8_t>(VirtualBlobIndex::ProjectedKeyToken):
      return {std::begin(kProjectedKeyToken), std::end(kProjectedKeyToken)};
    case static_cast<uint8_t>(VirtualBlobIndex::ProjectedPublicKey):
      // The 160-byte key blob is added with the Windows Runtime projection,
      // its only user.
      return {};
    case static_cast<uint8_t>(VirtualBlobIndex::AttributeUsageSingle):
    case static_cast<uint8_t>(VirtualBlobIndex::AttributeUsageMultiple): {
      const auto& pattern =
          index == static_cast<uint8_t>(VirtualBlobIndex::AttributeUsageSingle) ? kAttributeUsageSingle
                                                                                : kAttributeUsageMultiple;
      std::vector<uint8_t> bytes(pattern.begin(), pattern.end());
      const uint16_t targets = handle.VirtualParameter();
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
