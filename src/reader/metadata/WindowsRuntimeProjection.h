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
#include "reader/metadata/MetadataReader.h"

namespace tarvel {

class StringHeap;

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

// Member references of the projected IDisposable (IClosable).
inline constexpr uint8_t kMemberRefTreatmentDisposable = 1;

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
  // A type's stored TypeNamespace and TypeName.
  struct TypeNameHandles {
    StringHandle namespace_name;  // the TypeNamespace column
    StringHandle name;            // the TypeName column
  };
  // The stored namespace and name of the attribute's type; false, with nil
  // handles, for no type or a nested one.
  bool GetAttributeTypeNameRaw(int32_t custom_attribute_row, TypeNameHandles& type_name) const;
  // The TypeRef or TypeDef of the attribute's constructor, or nil.
  EntityHandle GetAttributeTypeRaw(int32_t custom_attribute_row) const;

 private:
  const StringHeap& Strings() const;

  const MetadataReader* reader_;
};

}  // namespace tarvel
