#pragma once

// Resolution of a TargetFrameworkAttribute value to the framework name that
// the report shows (".NET Core 8.0", ".NET Framework 4.7.2", "Unknown").

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvel {

// The framework names resolved so far, in two maps whose entries are only
// ever added, so a stored answer never changes and a pointer to it stays
// valid as long as the cache:
// - by the value's bytes: every value resolved, with its name in UTF-16 and
//   in UTF-8 (as the report shows it); a value met before is answered
//   without decoding it again;
// - by the value's decoded text: only the names that the text alone
//   determines (those cut from the text itself). A name taken from the raw
//   bytes, when the text cannot be cut, is kept by its bytes only: two
//   values that decode to the same text through an ill-formed byte may name
//   different frameworks, and neither may answer for the other.
// Safe to share between threads: any number may look up and add at once.
class FrameworkCache {
 public:
  // A stored framework name, in both forms.
  struct Name {
    std::u16string name;  // the name in UTF-16
    std::string text;     // the name in UTF-8
  };

  // The name stored for the value's bytes, or nullptr.
  const Name* FindByBytes(std::span<const uint8_t> value) const;
  // Stores the name for the value's bytes unless they have one already;
  // gives the stored entry either way.
  const Name& AddByBytes(std::span<const uint8_t> value, const std::u16string& name);

  // The name stored for a decoded value text, or nullptr.
  const std::u16string* FindByText(const std::u16string& text) const;
  // Stores the name for the text unless it has one already. For a name that
  // the text alone determines.
  void AddByText(const std::u16string& text, const std::u16string& name);

  // The number of texts with a stored name.
  size_t TextCount() const;
  // The number of values' bytes with a stored name.
  size_t BytesCount() const;

 private:
  // Hash and equality of a key (the bytes held as chars) with the bytes
  // where they lie, unit by unit.
  struct BytesHash {
    using is_transparent = void;
    size_t operator()(std::string_view bytes) const noexcept;
    size_t operator()(std::span<const uint8_t> bytes) const noexcept;
  };
  struct BytesEqual {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
    bool operator()(std::span<const uint8_t> a, std::string_view b) const noexcept;
    bool operator()(std::string_view a, std::span<const uint8_t> b) const noexcept { return (*this)(b, a); }
  };

  // One lock for both maps, held only for a lookup or an addition. A
  // std::mutex, not a std::shared_mutex: with the MinGW runtime's
  // read-write lock, four threads that began at once stored the same key
  // twice (the thread test, under Wine).
  mutable std::mutex lock_;
  std::unordered_map<std::string, Name, BytesHash, BytesEqual> by_bytes_;
  std::unordered_map<std::u16string, std::u16string> by_text_;
};

// The framework name for the attribute's value blob, read by the fixed
// character positions of its UTF-8 decoding; an absent or empty blob gives
// "Unknown" without touching the cache. Raises nothing: a value whose text
// cannot be cut is read as its ECMA-335 fixed string argument instead, and
// gives "Unknown" when it holds none. The name is a function of the value's
// bytes alone, whatever the cache held before.
std::u16string ResolveTargetFramework(const std::optional<std::span<const uint8_t>>& value_blob, FrameworkCache& cache);

// The same name in UTF-8, for the value's bytes wherever they lie (an empty
// span for no value). Once a value has been resolved, the answer for the
// same bytes comes from the cache without a copy or an allocation; the view
// stays valid as long as the cache.
std::string_view ResolveTargetFrameworkText(std::span<const uint8_t> value, FrameworkCache& cache);

}  // namespace tarvel
