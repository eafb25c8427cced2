#pragma once

// The #Strings and #Blob heaps (ECMA-335 II.24.2.3, II.24.2.4) as views into
// the metadata block, with the fixed virtual strings and blobs that stand in
// for heap data under the Windows Runtime projection (their tables are the
// projection's, in WindowsRuntimeProjection.h).

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "reader/metadata/Handles.h"
#include "reader/metadata/MetadataReads.h"
#include "reader/metadata/MetadataStringDecoder.h"
#include "reader/pe/MemoryBlock.h"

namespace tarvel {

class MetadataStringDecoder;

// What metadata a reader holds, told by its version text: plain ECMA-335
// metadata, or Windows Runtime metadata that the projection presents.
enum class MetadataKind : int32_t {
  Cli = 0,           // ECMA-335 metadata
  WinRT = 1,         // a Windows Runtime component's metadata (.winmd)
  ManagedWinRT = 2,  // a managed Windows Runtime component's metadata
};

namespace detail {
class VirtualHeap;
}  // namespace detail

// The #Strings heap: null-terminated UTF-8 texts named by StringHandle
// (and the virtual strings of the projection).
class StringHeap {
 public:
  // The empty heap.
  StringHeap() = default;
  // The heap whose bytes are `block`, trimmed as TrimEnd says.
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

  // The heap's bytes.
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
  return detail::CompareUtf8NullTerminatedStringWithAsciiString(block_, handle.Offset(), ascii_text) == 0;
}

inline bool StringHeap::Equals(StringHandle handle, std::string_view ascii_text,
                               const MetadataStringDecoder& decoder) const {
  if (handle.Kind() == StringKind::Plain && &decoder == &MetadataStringDecoder::DefaultUTF8()) {
    return EqualsRaw(handle, ascii_text);
  }
  return EqualsDecoded(handle, ascii_text, decoder);
}

// The #Blob heap: length-prefixed byte values named by BlobHandle (and the
// virtual blobs of the projection). Safe to share between threads.
class BlobHeap {
 public:
  // The empty heap.
  BlobHeap();
  // The heap whose bytes are `block`.
  explicit BlobHeap(MemoryBlock block);
  // Takes over `other`'s bytes and virtual blobs.
  BlobHeap(BlobHeap&& other) noexcept;
  // See the move constructor.
  BlobHeap& operator=(BlobHeap&& other) noexcept;
  BlobHeap(const BlobHeap&) = delete;
  BlobHeap& operator=(const BlobHeap&) = delete;
  ~BlobHeap();

  // The value bytes of the blob (without the length prefix); the empty
  // value for an invalid prefix. Raises OutOfBounds when the offset or the
  // value lies beyond the heap.
  MemoryBlock GetMemoryBlock(BlobHandle handle) const;
  // A copy of those bytes.
  std::vector<uint8_t> GetBytes(BlobHandle handle) const;

  // The bytes of a virtual blob; raises IndexOutOfRange for an index of 5
  // or more.
  static std::vector<uint8_t> GetVirtualBlobBytes(BlobHandle handle);

  // The heap's bytes.
  const MemoryBlock& Block() const { return block_; }

 private:
  MemoryBlock GetVirtualHandleMemoryBlock(BlobHandle handle) const;
  detail::VirtualHeap& GetOrCreateVirtualHeap() const;

  MemoryBlock block_;
  // Made on first use, under the lock, so that threads share one.
  mutable std::mutex virtual_heap_mutex_;
  mutable std::unique_ptr<detail::VirtualHeap> virtual_heap_;
};

}  // namespace tarvel
