#pragma once

// Windows Runtime projection: Windows Runtime metadata names 50 types that
// the platform's class library presents under its own names, and marks
// references to System.MulticastDelegate and System.Attribute. A reader of
// kind WinRT or ManagedWinRT carries rows as treatment-and-row values: the
// row (or, for a projected type, its index in the projected-type table) in
// bits 0-23 and the treatment in bits 24-31.

#include <cstdint>
#include <span>
#include <string_view>

namespace tarvel {

enum class TypeRefTreatment : uint8_t {
  Untreated = 0,
  DelegateBase = 1,   // System.MulticastDelegate
  AttributeBase = 2,  // System.Attribute
  ProjectedType = 3,  // bits 0-23 index the projected-type table
};

enum class CustomAttributeValueTreatment : uint8_t {
  Untreated = 0,
  SingleUse = 1,
  MultipleUse = 2,
  VersionUsage = 3,
  DeprecatedUsage = 4,
};

// Custom attributes of Windows Runtime metadata: the value treatment is
// worked out when the value is asked for.
inline constexpr uint8_t kCustomAttributeTreatmentDeferred = 1;
// Member references of the projected IDisposable (IClosable).
inline constexpr uint8_t kMemberRefTreatmentDisposable = 1;

inline constexpr uint32_t TreatmentAndRowId(uint8_t treatment, int32_t row_or_index) {
  return uint32_t{treatment} << 24 | (static_cast<uint32_t>(row_or_index) & 0xFFFFFF);
}

// One row of the projected-type table.
struct ProjectionInfo {
  std::string_view winrt_namespace;
  int32_t projected_name;  // index into the virtual string table
  bool is_idisposable;
};

inline constexpr int32_t kProjectedTypeCount = 50;

// The projected-type table: the Windows Runtime names in ascending ordinal
// (byte) order, as the binary search over the string heap needs, and the
// row of each name at the same index.
struct ProjectedTypes {
  std::span<const std::string_view> names;
  std::span<const ProjectionInfo> rows;
};

}  // namespace tarvel
