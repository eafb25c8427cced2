#pragma once

// The #Strings and #Blob heaps (ECMA-335 II.24.2.3, II.24.2.4) as views into
// the metadata block, and the fixed virtual strings and blobs that stand in
// for heap data under the Windows Runtime projection.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "reader/metadata/Handles.h"
#include "reader/metadata/MetadataReads.h"
#include "reader/metadata/MetadataStringDecoder.h"
#include "reader/pe/MemoryBlock.h"

namespace tarvel {

class MetadataStringDecoder;

enum class MetadataKind : int32_t { Cli = 0, WinRT = 1, ManagedWinRT = 2 };

// The 71 texts that Virtual string handles name, by index: the names the
// Windows Runtime projection gives (the projected-type table finds its
// projected names here by text, at compile time).
inline constexpr int32_t kVirtualStringCount = 71;
inline constexpr std::string_view kVirtualStrings[kVirtualStringCount] = {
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
std::string_view VirtualString(int32_t index);

// The index of `text` among the virtual strings. In a constant expression a
// text that is not one of them is a build failure.
constexpr int32_t VirtualStringIndex(std::string_view text) {
  for (int32_t index = 0; index < kVirtualStringCount; ++index) {
    if (kVirtualStrings[index] == text) return index;
  }
  throw "not a virtual string";
}

// Indexes into the virtual blob table.
enum class VirtualBlobIndex : uint8_t {
  ProjectedKeyToken = 1,
  ProjectedPublicKey = 2,
  AttributeUsageSingle = 3,
  AttributeUsageMultiple = 4,
};

class StringHeap {
 public:
  StringHeap() = default;
  explicit StringHeap(MemoryBlock block);

  // The block without surplus trailing 0x00 bytes: exactly one stays behind
  // the last other byte.
  static MemoryBlock TrimEnd(MemoryBlock block);

  // Raises OutOfBounds when the offset lies beyond the heap.
  std::u16string GetString(StringHandle handle, const MetadataStringDecoder& decoder) const;
  // Whether the stored text at the handle's offset is `ascii_text`, byte for
  // byte. Raises OutOfBounds when the offset lies beyond the heap.
  bool EqualsRaw(StringHandle handle, std::string_view ascii_text) const;
  // Whether GetString(handle, decoder) gives `ascii_text` (ASCII, no 0x00).
  // A plain handle under the default decoder is compared byte for byte, which
  // gives the same answer without making the text: a decoded ASCII character
  // only ever comes from that same byte. Raises as GetString does.
  bool Equals(StringHandle handle, std::string_view ascii_text, const MetadataStringDecoder& decoder) const;

  const MemoryBlock& Block() const { return block_; }

 private:
  // Equals by making the text.
  bool EqualsDecoded(StringHandle handle, std::string_view ascii_text, const MetadataStringDecoder& decoder) const;
  std::u16string GetNonVirtualString(StringHandle handle, const MetadataStringDecoder& decoder,
                                     std::span<const uint8_t> prefix) const;
  std::u16string GetVirtualHandleString(StringHandle handle, const MetadataStringDecoder& decoder) const;

  MemoryBlock block_;
};

// Inline: the attribute walk compares a type name for every member
// reference it meets.
inline bool StringHeap::EqualsRaw(StringHandle handle, std::string_view ascii_text) const {
  return CompareUtf8NullTerminatedStringWithAsciiString(block_, handle.Offset(), ascii_text) == 0;
}

inline bool StringHeap::Equals(StringHandle handle, std::string_view ascii_text,
                               const MetadataStringDecoder& decoder) const {
  if (handle.Kind() == StringKind::Plain && &decoder == &MetadataStringDecoder::DefaultUTF8()) {
    return EqualsRaw(handle, ascii_text);
  }
  return EqualsDecoded(handle, ascii_text, decoder);
}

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

class BlobHeap {
 public:
  BlobHeap() = default;
  explicit BlobHeap(MemoryBlock block);
  BlobHeap(BlobHeap&& other) noexcept;
  BlobHeap& operator=(BlobHeap&& other) noexcept;
  BlobHeap(const BlobHeap&) = delete;
  BlobHeap& operator=(const BlobHeap&) = delete;
  ~BlobHeap() = default;

  // The value bytes of the blob (without the length prefix); the empty
  // value for an invalid prefix. Raises OutOfBounds when the offset or the
  // value lies beyond the heap.
  MemoryBlock GetMemoryBlock(BlobHandle handle) const;
  // A copy of those bytes.
  std::vector<uint8_t> GetBytes(BlobHandle handle) const;

  // The bytes of a virtual blob; raises IndexOutOfRange for an index of 5
  // or more.
  static std::vector<uint8_t> GetVirtualBlobBytes(BlobHandle handle);

  const MemoryBlock& Block() const { return block_; }

 private:
  MemoryBlock GetVirtualHandleMemoryBlock(BlobHandle handle) const;
  VirtualHeap& GetOrCreateVirtualHeap() const;

  MemoryBlock block_;
  // Made on first use, under the lock, so that threads share one.
  mutable std::mutex virtual_heap_mutex_;
  mutable std::unique_ptr<VirtualHeap> virtual_heap_;
};

}  // namespace tarvel
