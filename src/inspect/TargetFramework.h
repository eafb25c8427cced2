#pragma once

// Resolution of a TargetFrameworkAttribute value to the framework name that
// the report shows (".NET Core 8.0", ".NET Framework 4.7.2", "Unknown").

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tarvel {

// Attribute-value text to resolved name. Keys compare code unit by code
// unit; entries are only ever added, so a stored answer never changes.
class FrameworkCache {
 public:
  // The stored name for the text, or nullptr.
  const std::u16string* Find(const std::u16string& text) const;
  // Stores the name unless the text already has one.
  void Add(const std::u16string& text, const std::u16string& name);
  // The number of texts with a stored name.
  size_t Size() const noexcept { return names_.size(); }

  // The same answers keyed by the value's bytes (held in a std::string,
  // looked up as chars or as the bytes where they lie, without a copy),
  // whose text is a function of them: a value met before is answered
  // without decoding it again.
  const std::u16string* FindValue(std::string_view value) const;
  // Stores the name, and its UTF-8 form, unless the value already has one.
  void AddValue(std::string value, const std::u16string& name);
  // The UTF-8 form of the name stored for the value, or nullptr.
  const std::string* FindValueText(std::string_view value) const;
  // The same for the value as bytes.
  const std::string* FindValueText(std::span<const uint8_t> value) const;

 private:
  struct ValueNames {
    std::u16string name;
    std::string text;  // the name in UTF-8, as the report shows it
  };
  // Hash and equality of a key with chars or with bytes, unit by unit.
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

  // The entry stored for a value given as chars or as bytes, or nullptr.
  template <typename Value>
  const ValueNames* FindValueNames(const Value& value) const;

  std::unordered_map<std::u16string, std::u16string> names_;
  std::unordered_map<std::string, ValueNames, BytesHash, BytesEqual> names_by_value_;
};

// The framework name for the attribute's value blob, read by the fixed
// character positions of its UTF-8 decoding; an absent or empty blob gives
// "Unknown" without touching the cache. Raises nothing: a value whose text
// cannot be cut is read as its ECMA-335 fixed string argument instead, and
// gives "Unknown" when it holds none.
std::u16string ResolveTargetFramework(const std::optional<std::vector<uint8_t>>& value_blob, FrameworkCache& cache);

// The same name in UTF-8, for the value's bytes wherever they lie (an empty
// span for no value). Once a value has been resolved, the answer for the
// same bytes comes from the cache without a copy or an allocation; the view
// stays valid as long as the cache.
std::string_view ResolveTargetFrameworkText(std::span<const uint8_t> value, FrameworkCache& cache);

}  // namespace tarvel
