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

#include "reader/metadata/Handles.h"

namespace tarvel {

class MetadataReader;
class StringHeap;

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
// row of each name at the same index. Both are made at compile time from one
// table of names in WindowsRuntimeProjection.cpp.
struct ProjectedTypes {
  std::span<const std::string_view> names;
  std::span<const ProjectionInfo> rows;
};

// The projection of one reader's metadata, used when the reader's Kind() is
// not Cli. A view over the reader, which must outlive it; it reads through
// the reader's tables and heaps. Each raises BadImageFormatException as the
// column and heap reads it makes do.
class WindowsRuntimeProjection {
 public:
  explicit WindowsRuntimeProjection(const MetadataReader& reader) : reader_(&reader) {}

  // The process-wide projected-type table.
  static const ProjectedTypes& ProjectedTypeTable();

  // The table index of the TypeRef's stored namespace and name, or -1;
  // `is_idisposable` gives the row's IDisposable mark.
  int32_t GetProjectionIndexForTypeReference(int32_t type_ref_row, bool& is_idisposable) const;
  uint32_t CalculateTypeRefTreatmentAndRowId(int32_t type_ref_row) const;
  // kMemberRefTreatmentDisposable for a member of a projected IDisposable, else 0.
  uint8_t CalculateMemberRefTreatment(int32_t member_ref_row) const;
  // DelegateBase for System.MulticastDelegate, AttributeBase for
  // System.Attribute, else Untreated (case-sensitive).
  TypeRefTreatment GetSpecialTypeRefTreatment(int32_t type_ref_row) const;
  // Whether the member's class is a projected type, directly or as the
  // generic class of a TypeSpec.
  bool ImplementsRedirectedInterface(int32_t member_ref_row, bool& is_idisposable) const;
  CustomAttributeValueTreatment CalculateCustomAttributeValueTreatment(int32_t custom_attribute_row) const;
  // Whether the attribute is Windows.Foundation.Metadata.AttributeUsageAttribute
  // (stored names) applied to a TypeDef.
  bool IsWindowsAttributeUsageAttribute(EntityHandle parent, int32_t custom_attribute_row) const;
  // Whether the type carries an attribute of that namespace and name.
  bool HasAttribute(TypeDefinitionHandle type, std::string_view namespace_name, std::string_view name) const;
  // The stored namespace and name of the attribute's type; false, with nil
  // handles, for no type or a nested one.
  bool GetAttributeTypeNameRaw(int32_t custom_attribute_row, StringHandle& namespace_name, StringHandle& name) const;
  // The TypeRef or TypeDef of the attribute's constructor, or nil.
  EntityHandle GetAttributeTypeRaw(int32_t custom_attribute_row) const;

 private:
  const StringHeap& Strings() const;

  const MetadataReader* reader_;
};

}  // namespace tarvel
