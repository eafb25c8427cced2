#include "inspect/TargetFramework.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <limits>
#include <mutex>
#include <span>

#include "base/Text.h"
#include "inspect/InspectionCore.h"
#include "reader/metadata/MetadataReads.h"
#include "reader/pe/MemoryBlock.h"
#include "reader/pe/Utf8Decoder.h"

namespace tarvel {

namespace {

constexpr std::u16string_view kUnknown = u"Unknown";
constexpr std::string_view kUnknownText = "Unknown";
constexpr uint16_t kAttributeProlog = 0x0001;
// The code unit that tells the framework kind: the fifth character of a short
// ASCII framework string, behind the prolog and the one-byte packed length.
constexpr size_t kKindPosition = 7;

// The name for the kind at kKindPosition and the version text; a text too
// short to hold that position names no kind.
std::u16string NameFor(const std::u16string& text, std::u16string_view version) {
  if (text.size() <= kKindPosition) return std::u16string(kUnknown);
  std::u16string name;
  switch (text[kKindPosition]) {
    case u'C':
      name = u".NET Core ";
      break;
    case u'F':
      name = u".NET Framework ";
      break;
    case u'S':
      name = u".NET Standard ";
      break;
    default:
      return std::u16string(kUnknown);
  }
  name.append(version);
  return name;
}

// The version of a framework string ".NETCoreApp,Version=v8.0": whatever
// follows its last "v", empty when there is none.
std::u16string_view VersionAfterLastV(std::u16string_view framework) {
  const size_t v = framework.rfind(u'v');
  return v == std::u16string_view::npos ? std::u16string_view() : framework.substr(v + 1);
}

// The name for the value's bytes and their decoded text. `from_text` tells
// whether the text alone gave it (the cut had bounds) or the bytes' fixed
// string argument did.
std::u16string Resolve(std::span<const uint8_t> bytes, const std::u16string& text, bool& from_text) {
  const size_t i = text.rfind(u'v');  // lower case only
  const size_t e = text.find(u'\u0001', 1);
  // Cut [i + 1, e): from the start when there is no "v".
  const size_t version_start = i == std::u16string::npos ? 0 : i + 1;
  from_text = e != std::u16string::npos && e >= version_start;
  if (from_text) return NameFor(text, std::u16string_view(text).substr(version_start, e - version_start));
  // No U+0001 after the framework string (no named arguments), or a "v"
  // behind it (a display name such as "... Preview"): the cut has no bounds,
  // so take the version from the framework string itself.
  assert(bytes.size() <= static_cast<size_t>(std::numeric_limits<int32_t>::max()) &&
         "blob copied from a heap of int32 length");
  const std::optional<std::span<const uint8_t>> framework_bytes = detail::FixedStringArgument(bytes);
  if (!framework_bytes) return std::u16string(kUnknown);
  const std::u16string framework = DecodeUtf8(*framework_bytes);
  return NameFor(text, VersionAfterLastV(framework));
}

}  // namespace

std::optional<std::span<const uint8_t>> detail::FixedStringArgument(std::span<const uint8_t> value) {
  constexpr int32_t kLengthOffset = 2;
  if (value.size() > static_cast<size_t>(INT32_MAX)) return std::nullopt;
  const MemoryBlock blob(value.data(), static_cast<int32_t>(value.size()));
  if (blob.Length() < kLengthOffset || blob.PeekUInt16(0) != kAttributeProlog) return std::nullopt;
  int32_t length_size = 0;
  const int32_t length = PeekCompressedInteger(blob, kLengthOffset, length_size);
  if (length_size == 0) return std::nullopt;
  const int32_t start = kLengthOffset + length_size;
  if (OffsetRangeExceeds(start, length, blob.Length())) return std::nullopt;
  return blob.GetSpan(start, length);
}

namespace {

// FNV-1a over the length and the last 32 units as bytes: the same for a
// key held as chars and for the bytes it was made from. A tree holds few
// distinct values, and they differ in their ends (the version, the display
// name), so the rest is left to the comparison of the key found.
template <typename Units>
size_t HashOfBytes(const Units& units) noexcept {
  constexpr size_t kHashedUnits = 32;
  uint64_t hash = 14695981039346656037u ^ units.size();
  for (size_t i = units.size() > kHashedUnits ? units.size() - kHashedUnits : 0; i < units.size(); ++i) {
    hash ^= static_cast<uint8_t>(units[i]);
    hash *= 1099511628211u;
  }
  return static_cast<size_t>(hash);
}

}  // namespace

size_t FrameworkCache::BytesHash::operator()(std::string_view bytes) const noexcept { return HashOfBytes(bytes); }

size_t FrameworkCache::BytesHash::operator()(std::span<const uint8_t> bytes) const noexcept {
  return HashOfBytes(bytes);
}

bool FrameworkCache::BytesEqual::operator()(std::span<const uint8_t> a, std::string_view b) const noexcept {
  // memcmp compares as unsigned char: byte for byte whatever char's sign.
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size()) == 0);
}

const FrameworkCache::Name* FrameworkCache::FindByBytes(std::span<const uint8_t> value) const {
  const std::lock_guard hold(lock_);
  const auto found = by_bytes_.find(value);
  return found == by_bytes_.end() ? nullptr : &found->second;
}

const FrameworkCache::Name& FrameworkCache::AddByBytes(std::span<const uint8_t> value, const std::u16string& name) {
  // The key and the UTF-8 form are made before the lock is taken.
  std::string key(value.size(), '\0');
  std::transform(value.begin(), value.end(), key.begin(), [](uint8_t byte) { return static_cast<char>(byte); });
  Name entry{name, Utf16ToUtf8(name)};
  const std::lock_guard hold(lock_);
  return by_bytes_.try_emplace(std::move(key), std::move(entry)).first->second;
}

const std::u16string* FrameworkCache::FindByText(const std::u16string& text) const {
  const std::lock_guard hold(lock_);
  const auto found = by_text_.find(text);
  return found == by_text_.end() ? nullptr : &found->second;
}

void FrameworkCache::AddByText(const std::u16string& text, const std::u16string& name) {
  const std::lock_guard hold(lock_);
  by_text_.try_emplace(text, name);
}

size_t FrameworkCache::TextCount() const {
  const std::lock_guard hold(lock_);
  return by_text_.size();
}

size_t FrameworkCache::BytesCount() const {
  const std::lock_guard hold(lock_);
  return by_bytes_.size();
}

std::u16string ResolveTargetFramework(const std::optional<std::span<const uint8_t>>& value_blob,
                                      FrameworkCache& cache) {
  if (!value_blob) return std::u16string(kUnknown);
  // The UTF-8 text is the stored name's exact form: Utf16ToUtf8 writes a
  // lone surrogate as WTF-8, which Utf8ToUtf16 takes back as it was.
  return Utf8ToUtf16(ResolveTargetFrameworkText(*value_blob, cache));
}

std::string_view ResolveTargetFrameworkText(std::span<const uint8_t> value, FrameworkCache& cache) {
  if (value.empty()) return kUnknownText;
  if (const FrameworkCache::Name* cached = cache.FindByBytes(value)) return cached->text;
  const std::u16string text = DecodeUtf8(value);
  // The text's entry, when there is one, holds a name the text alone gave.
  if (const std::u16string* cached = cache.FindByText(text)) return cache.AddByBytes(value, *cached).text;
  bool from_text = false;
  const std::u16string name = Resolve(value, text, from_text);
  if (from_text) cache.AddByText(text, name);
  return cache.AddByBytes(value, name).text;
}

}  // namespace tarvel
