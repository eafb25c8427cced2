/*
 * Decides how metadata written for the Windows Runtime is presented under the platform's own type
 * names. A compile-time table pairs each Windows Runtime type with its projected name, and a type
 * reference is matched by a binary search on its stored name followed by a namespace check. The
 * resulting table index, or a special treatment for two System base types, is packed with a row
 * id; member references reuse the same lookup through their parent type. Custom attributes take a
 * second path: a treatment is chosen for usage attributes placed on type definitions, and
 * GetProjectedValue then uses it to build a virtual blob with translated target flags.
 */
#include "reader/metadata/WindowsRuntimeProjection.h"

#include <array>

#include "reader/metadata/BlobReader.h"
#include "reader/metadata/ColumnSearches.h"
#include "reader/metadata/MetadataReader.h"

namespace tarvel {

namespace {

// The projected types, one row each: the Windows Runtime namespace and name
// as stored, the name the projection presents (a virtual string, found by
// its text at compile time), and the IDisposable mark. In ascending ordinal
// order of the Windows Runtime name.
struct ProjectedTypeRow {
  // Compared after the name has matched, since the search covers the name alone.
  std::string_view winrt_namespace;
  // The search key. It has to match the string heap's spelling byte for byte, including the
  // back-tick and arity of generic types.
  std::string_view winrt_name;
  std::string_view projected_name;
  // Set on the IClosable row alone; it is what later gives a member reference the disposable
  // treatment.
  bool is_idisposable;
};

// A row's position is its identity: the same index is used in the names, in the projection rows
// and in the packed type reference treatment. A new row must go in at its sorted place and
// kProjectedTypeCount must grow with it. One row too many does not compile, and one too few leaves
// an empty name at the end, which fails the order check below.
constexpr ProjectedTypeRow kProjectedTypeRows[kProjectedTypeCount] = {
    {"Windows.Foundation.Metadata", "AttributeTargets", "AttributeTargets", false},
    {"Windows.Foundation.Metadata", "AttributeUsageAttribute", "AttributeUsageAttribute", false},
    {"Windows.UI", "Color", "Color", false},
    {"Windows.UI.Xaml", "CornerRadius", "CornerRadius", false},
    {"Windows.Foundation", "DateTime", "DateTimeOffset", false},
    {"Windows.UI.Xaml", "Duration", "Duration", false},
    {"Windows.UI.Xaml", "DurationType", "DurationType", false},
    {"Windows.Foundation", "EventHandler`1", "EventHandler`1", false},
    {"Windows.Foundation", "EventRegistrationToken", "EventRegistrationToken", false},
    {"Windows.UI.Xaml.Controls.Primitives", "GeneratorPosition", "GeneratorPosition", false},
    {"Windows.UI.Xaml", "GridLength", "GridLength", false},
    {"Windows.UI.Xaml", "GridUnitType", "GridUnitType", false},
    {"Windows.Foundation", "HResult", "Exception", false},
    {"Windows.UI.Xaml.Interop", "IBindableIterable", "IEnumerable", false},
    {"Windows.UI.Xaml.Interop", "IBindableVector", "IList", false},
    {"Windows.Foundation", "IClosable", "IDisposable", true},
    {"Windows.UI.Xaml.Input", "ICommand", "ICommand", false},
    {"Windows.Foundation.Collections", "IIterable`1", "IEnumerable`1", false},
    {"Windows.Foundation.Collections", "IKeyValuePair`2", "KeyValuePair`2", false},
    {"Windows.Foundation.Collections", "IMapView`2", "IReadOnlyDictionary`2", false},
    {"Windows.Foundation.Collections", "IMap`2", "IDictionary`2", false},
    {"Windows.UI.Xaml.Interop", "INotifyCollectionChanged", "INotifyCollectionChanged", false},
    {"Windows.UI.Xaml.Data", "INotifyPropertyChanged", "INotifyPropertyChanged", false},
    {"Windows.Foundation", "IReference`1", "Nullable`1", false},
    {"Windows.Foundation.Collections", "IVectorView`1", "IReadOnlyList`1", false},
    {"Windows.Foundation.Collections", "IVector`1", "IList`1", false},
    {"Windows.UI.Xaml.Media.Animation", "KeyTime", "KeyTime", false},
    {"Windows.UI.Xaml.Media", "Matrix", "Matrix", false},
    {"Windows.UI.Xaml.Media.Media3D", "Matrix3D", "Matrix3D", false},
    {"Windows.Foundation.Numerics", "Matrix3x2", "Matrix3x2", false},
    {"Windows.Foundation.Numerics", "Matrix4x4", "Matrix4x4", false},
    {"Windows.UI.Xaml.Interop", "NotifyCollectionChangedAction", "NotifyCollectionChangedAction", false},
    {"Windows.UI.Xaml.Interop", "NotifyCollectionChangedEventArgs", "NotifyCollectionChangedEventArgs", false},
    {"Windows.UI.Xaml.Interop", "NotifyCollectionChangedEventHandler", "NotifyCollectionChangedEventHandler", false},
    {"Windows.Foundation.Numerics", "Plane", "Plane", false},
    {"Windows.Foundation", "Point", "Point", false},
    {"Windows.UI.Xaml.Data", "PropertyChangedEventArgs", "PropertyChangedEventArgs", false},
    {"Windows.UI.Xaml.Data", "PropertyChangedEventHandler", "PropertyChangedEventHandler", false},
    {"Windows.Foundation.Numerics", "Quaternion", "Quaternion", false},
    {"Windows.Foundation", "Rect", "Rect", false},
    {"Windows.UI.Xaml.Media.Animation", "RepeatBehavior", "RepeatBehavior", false},
    {"Windows.UI.Xaml.Media.Animation", "RepeatBehaviorType", "RepeatBehaviorType", false},
    {"Windows.Foundation", "Size", "Size", false},
    {"Windows.UI.Xaml", "Thickness", "Thickness", false},
    {"Windows.Foundation", "TimeSpan", "TimeSpan", false},
    {"Windows.UI.Xaml.Interop", "TypeName", "Type", false},
    {"Windows.Foundation", "Uri", "Uri", false},
    {"Windows.Foundation.Numerics", "Vector2", "Vector2", false},
    {"Windows.Foundation.Numerics", "Vector3", "Vector3", false},
    {"Windows.Foundation.Numerics", "Vector4", "Vector4", false},
};

// Pulls the search keys into an array of their own, because the binary search takes plain names.
// These are the Windows Runtime names, not the projected ones.
constexpr std::array<std::string_view, kProjectedTypeCount> MakeProjectedNames() {
  std::array<std::string_view, kProjectedTypeCount> names{};
  for (size_t i = 0; i < names.size(); ++i) names[i] = kProjectedTypeRows[i].winrt_name;
  return names;
}

// Builds what a successful search needs next, at the same index as the name. VirtualStringIndex
// turns the projected text into an index here, so no text lookup is left for run time.
constexpr std::array<ProjectionInfo, kProjectedTypeCount> MakeProjectionRows() {
  std::array<ProjectionInfo, kProjectedTypeCount> rows{};
  for (size_t i = 0; i < rows.size(); ++i) {
    const ProjectedTypeRow& row = kProjectedTypeRows[i];
    rows[i] = ProjectionInfo{row.winrt_namespace, VirtualStringIndex(row.projected_name), row.is_idisposable};
  }
  return rows;
}

constexpr std::array<std::string_view, kProjectedTypeCount> kProjectedNames = MakeProjectedNames();
constexpr std::array<ProjectionInfo, kProjectedTypeCount> kProjectionRows = MakeProjectionRows();

// The comparison is strict, so equal neighbours fail as well as misplaced ones. Unique names are
// what let the lookup check a single namespace after a hit instead of scanning neighbouring rows.
constexpr bool IsOrdinalAscending(const std::array<std::string_view, kProjectedTypeCount>& names) {
  for (int32_t i = 1; i < kProjectedTypeCount; ++i) {
    if (!(names[static_cast<size_t>(i) - 1] < names[static_cast<size_t>(i)])) return false;
  }
  return true;
}
// The binary search over the heap's bytes needs byte order ("IMapView`2"
// before "IMap`2": V is 0x56, the back-tick 0x60).
static_assert(IsOrdinalAscending(kProjectedNames));

constexpr std::string_view kSystem = "System";
constexpr std::string_view kWindowsFoundationMetadata = "Windows.Foundation.Metadata";

// ECMA-335 II.23.1.15: any of these bits makes a TypeDef a nested type.
constexpr uint32_t kNestedVisibilityBits = 0x6;

// Signature bytes of a generic instantiation of a class (II.23.2.14).
constexpr uint8_t kGenericInst = 0x15;
// An instantiation over a value type carries a different byte here and is therefore not matched.
constexpr uint8_t kClass = 0x12;

// The extra targets of the version and deprecation usages: constructor and
// property, in the platform's attribute-target flags.
constexpr uint16_t kVersionUsageTargets = 0xA0;

}  // namespace

const StringHeap& WindowsRuntimeProjection::Strings() const { return reader_->StringHeap(); }

// The returned reference stays valid for the rest of the program. Its names and rows are parallel:
// an index found in one is used directly in the other.
const ProjectedTypes& WindowsRuntimeProjection::ProjectedTypeTable() {
  // Constant data; the static is made once, thread-safely.
  static const ProjectedTypes kTable{kProjectedNames, kProjectionRows};
  return kTable;
}

// Returns the zero-based table index, or -1 when the type is not projected. For example, DateTime
// in Windows.Foundation gives 4, the row that presents it as DateTimeOffset. Index 0 is a valid
// hit, so callers have to test for >= 0. The flag is reset first and set on a full match alone, so
// it is false whenever -1 is returned.
int32_t WindowsRuntimeProjection::GetProjectionIndexForTypeReference(int32_t type_ref_row, bool& is_idisposable) const {
  is_idisposable = false;
  const ProjectedTypes& projected = ProjectedTypeTable();
  const StringHandle name = reader_->TypeRefTable().GetName(type_ref_row);
  // Searches with the name's heap offset, comparing the stored bytes in place rather than building
  // a string for each type reference.
  const int32_t index = BinarySearch(Strings().Block(), projected.names, name.Offset());
  if (index < 0) return -1;
  const ProjectionInfo& info = projected.rows[static_cast<size_t>(index)];
  // A type that merely shares a simple name, such as a Point or Size from another namespace, is
  // turned away here.
  if (!Strings().EqualsRaw(reader_->TypeRefTable().GetNamespace(type_ref_row), info.winrt_namespace)) return -1;
  is_idisposable = info.is_idisposable;
  return index;
}

// The row id half of the result has two meanings. For ProjectedType it is the index into the
// projection table; for the other treatments it is the type reference's own row. A reader of the
// packed value must look at the treatment before using the number.
uint32_t WindowsRuntimeProjection::CalculateTypeRefTreatmentAndRowId(int32_t type_ref_row) const {
  bool is_idisposable = false;
  const int32_t index = GetProjectionIndexForTypeReference(type_ref_row, is_idisposable);
  if (index >= 0) return detail::TreatmentAndRowId(static_cast<uint8_t>(TypeRefTreatment::ProjectedType), index);
  return detail::TreatmentAndRowId(static_cast<uint8_t>(GetSpecialTypeRefTreatment(type_ref_row)), type_ref_row);
}

// Reached once the projection lookup has failed. It singles out System.MulticastDelegate and
// System.Attribute, and leaves every other reference untreated.
TypeRefTreatment WindowsRuntimeProjection::GetSpecialTypeRefTreatment(int32_t type_ref_row) const {
  if (!Strings().EqualsRaw(reader_->TypeRefTable().GetNamespace(type_ref_row), kSystem))
    return TypeRefTreatment::Untreated;
  const StringHandle name = reader_->TypeRefTable().GetName(type_ref_row);
  if (Strings().EqualsRaw(name, "MulticastDelegate")) return TypeRefTreatment::DelegateBase;
  if (Strings().EqualsRaw(name, "Attribute")) return TypeRefTreatment::AttributeBase;
  return TypeRefTreatment::Untreated;
}

// Returns the disposable treatment when the member's parent is the projected IClosable. A member
// of another projected type, such as IVector`1, passes the first test but has no IDisposable mark,
// so it gets 0.
uint8_t WindowsRuntimeProjection::CalculateMemberRefTreatment(int32_t member_ref_row) const {
  bool is_idisposable = false;
  // The call must stay on the left of the &&, because it fills in the flag that the right side
  // reads.
  if (ImplementsRedirectedInterface(member_ref_row, is_idisposable) && is_idisposable) {
    return kMemberRefTreatmentDisposable;
  }
  return 0;
}

// Resolves the member's parent to a type reference and looks that up. The parent may name the type
// directly, or be a type specification that instantiates a generic one, such as IIterable`1 over
// some argument. Other kinds of parent give false.
bool WindowsRuntimeProjection::ImplementsRedirectedInterface(int32_t member_ref_row, bool& is_idisposable) const {
  is_idisposable = false;
  const EntityHandle parent = reader_->MemberRefTable().GetClass(member_ref_row);
  int32_t type_ref_row = 0;
  if (parent.Kind() == TableIndex::TypeRef) {
    type_ref_row = parent.RowId();
  } else if (parent.Kind() == TableIndex::TypeSpec) {
    BlobReader signature(reader_->BlobHeap().GetMemoryBlock(reader_->TypeSpecTable().GetSignature(parent.RowId())));
    // Two bytes are read next, so a shorter signature is rejected before either read.
    if (signature.RemainingBytes() < 2) return false;
    if (signature.ReadByte() != kGenericInst || signature.ReadByte() != kClass) return false;
    // The handle after the two marker bytes is the open generic type. The type arguments that
    // follow play no part in the projection and stay unread.
    const EntityHandle generic_type = signature.ReadTypeHandle();
    if (generic_type.Kind() != TableIndex::TypeRef) return false;
    type_ref_row = generic_type.RowId();
  } else {
    return false;
  }
  return GetProjectionIndexForTypeReference(type_ref_row, is_idisposable) >= 0;
}

// Chooses a treatment for the Windows Runtime usage attribute on a type definition; every other
// attribute is left untreated. The two attribute types known by name are tested first, because
// they get extra targets whether or not they carry AllowMultipleAttribute. The rest are split by
// the presence of that attribute, which the Windows Runtime keeps separate from the usage
// attribute itself.
CustomAttributeValueTreatment WindowsRuntimeProjection::CalculateCustomAttributeValueTreatment(
    int32_t custom_attribute_row) const {
  const EntityHandle parent = reader_->CustomAttributeTable().GetParent(custom_attribute_row);
  if (!IsWindowsAttributeUsageAttribute(parent, custom_attribute_row)) return CustomAttributeValueTreatment::Untreated;
  // Valid as a type definition row because the check above has already rejected parents of other
  // kinds.
  const int32_t type_def_row = parent.RowId();
  if (Strings().EqualsRaw(reader_->TypeDefTable().GetNamespace(type_def_row), kWindowsFoundationMetadata)) {
    const StringHandle name = reader_->TypeDefTable().GetName(type_def_row);
    if (Strings().EqualsRaw(name, "VersionAttribute")) return CustomAttributeValueTreatment::VersionUsage;
    if (Strings().EqualsRaw(name, "DeprecatedAttribute")) return CustomAttributeValueTreatment::DeprecatedUsage;
  }
  return HasAttribute(TypeDefinitionHandle::FromRowId(type_def_row), kWindowsFoundationMetadata,
                      "AllowMultipleAttribute")
             ? CustomAttributeValueTreatment::MultipleUse
             : CustomAttributeValueTreatment::SingleUse;
}

// Follows the chain from the attribute's constructor to the class that declares it, checking the
// kind of each handle before its row id is used in the next table. A constructor defined in the
// same module is not a member reference, so it gives false.
bool WindowsRuntimeProjection::IsWindowsAttributeUsageAttribute(EntityHandle parent,
                                                                int32_t custom_attribute_row) const {
  if (parent.Kind() != TableIndex::TypeDef) return false;
  const EntityHandle constructor = reader_->CustomAttributeTable().GetConstructor(custom_attribute_row);
  if (constructor.Kind() != TableIndex::MemberRef) return false;
  const EntityHandle attribute_class = reader_->MemberRefTable().GetClass(constructor.RowId());
  if (attribute_class.Kind() != TableIndex::TypeRef) return false;
  // The stored names: a projected name would say AttributeUsageAttribute too.
  if (!Strings().EqualsRaw(reader_->TypeRefTable().GetName(attribute_class.RowId()), "AttributeUsageAttribute")) {
    return false;
  }
  return Strings().EqualsRaw(reader_->TypeRefTable().GetNamespace(attribute_class.RowId()), kWindowsFoundationMetadata);
}

// Scans the attributes of the type and compares stored names, so projection does not affect the
// answer. Attributes whose type name cannot be resolved are skipped and do not end the search.
bool WindowsRuntimeProjection::HasAttribute(TypeDefinitionHandle type, std::string_view namespace_name,
                                            std::string_view name) const {
  const CustomAttributeTableReader attributes = reader_->CustomAttributeTable();
  int32_t first = 0;
  int32_t last = 0;
  attributes.GetAttributeRange(type, first, last);
  // Both ends are inclusive, so an empty range has to arrive with last below first. Positions are
  // turned into rows by RowAtPosition and must not be used as row ids themselves.
  for (int32_t position = first; position <= last; ++position) {
    TypeNameHandles attribute;
    if (GetAttributeTypeNameRaw(attributes.RowAtPosition(position), attribute) &&
        Strings().EqualsRaw(attribute.name, name) && Strings().EqualsRaw(attribute.namespace_name, namespace_name)) {
      return true;
    }
  }
  return false;
}

// Gives the stored name and namespace of an attribute's type and returns false for a nested type
// or an unresolved one. Both handles are cleared first, so a failed call leaves no values from an
// earlier one.
bool WindowsRuntimeProjection::GetAttributeTypeNameRaw(int32_t custom_attribute_row, TypeNameHandles& type_name) const {
  StringHandle& namespace_name = type_name.namespace_name;
  StringHandle& name = type_name.name;
  namespace_name = StringHandle();
  name = StringHandle();
  const EntityHandle type = GetAttributeTypeRaw(custom_attribute_row);
  if (type.IsNil()) return false;
  if (type.Kind() == TableIndex::TypeRef) {
    // A type reference scoped by another type reference is nested in it, so its namespace and name
    // alone would not identify it.
    const EntityHandle scope = reader_->TypeRefTable().GetResolutionScope(type.RowId());
    if (!scope.IsNil() && scope.Kind() == TableIndex::TypeRef) return false;  // nested
    name = reader_->TypeRefTable().GetName(type.RowId());
    namespace_name = reader_->TypeRefTable().GetNamespace(type.RowId());
    return true;
  }
  if (type.Kind() == TableIndex::TypeDef) {
    // Visibility values 0 and 1 are top-level and have neither bit set; the nested values 2 to 7
    // each have at least one.
    if ((reader_->TypeDefTable().GetFlags(type.RowId()) & kNestedVisibilityBits) != 0) return false;
    name = reader_->TypeDefTable().GetName(type.RowId());
    namespace_name = reader_->TypeDefTable().GetNamespace(type.RowId());
    return true;
  }
  return false;
}

// An attribute row names a constructor, not a type. A method definition leads to its declaring
// type, and a member reference to its parent when that is a type reference or definition. Anything
// else, such as a type specification parent, gives a nil handle, which GetAttributeTypeNameRaw
// tests for.
EntityHandle WindowsRuntimeProjection::GetAttributeTypeRaw(int32_t custom_attribute_row) const {
  const EntityHandle constructor = reader_->CustomAttributeTable().GetConstructor(custom_attribute_row);
  if (constructor.Kind() == TableIndex::MethodDef) {
    return reader_->GetDeclaringType(MethodDefinitionHandle::FromRowId(constructor.RowId()));
  }
  if (constructor.Kind() == TableIndex::MemberRef) {
    const EntityHandle parent = reader_->MemberRefTable().GetClass(constructor.RowId());
    if (parent.Kind() == TableIndex::TypeRef || parent.Kind() == TableIndex::TypeDef) return parent;
  }
  return EntityHandle();
}

// --- CustomAttribute

BlobHandle CustomAttribute::GetProjectedValue(CustomAttributeValueTreatment treatment) const {
  VirtualBlobIndex template_index = VirtualBlobIndex::AttributeUsageSingle;
  uint16_t extra_targets = 0;
  switch (treatment) {
    case CustomAttributeValueTreatment::SingleUse:
      break;
    case CustomAttributeValueTreatment::MultipleUse:
      template_index = VirtualBlobIndex::AttributeUsageMultiple;
      break;
    case CustomAttributeValueTreatment::VersionUsage:
    case CustomAttributeValueTreatment::DeprecatedUsage:
      // These two share the template for multiple use and differ from that case by the added
      // targets.
      template_index = VirtualBlobIndex::AttributeUsageMultiple;
      extra_targets = kVersionUsageTargets;
      break;
    default:
      // Other treatments, Untreated included, get a default handle and not the stored value.
      return BlobHandle();
  }
  const BlobHandle raw = reader_->CustomAttributeTable().GetValue(RowId());
  const MemoryBlock value = reader_->BlobHeap().GetMemoryBlock(raw);
  // Only a prolog and the one 32-bit targets argument is projected.
  if (value.Length() != 8) return raw;
  // The prolog of a custom attribute value is the 16-bit number 1. A blob that starts otherwise is
  // handed back as stored.
  if (static_cast<int16_t>(value.PeekUInt16(0)) != 1) return raw;
  // The targets start at offset 2, right after the prolog. For a version usage with stored targets
  // 0x600 (class and struct), the mapping gives 0xC and the extra targets make it 0xAC.
  const auto targets = static_cast<uint16_t>(ProjectAttributeTargetValue(value.PeekUInt32(2)) | extra_targets);
  // No new blob is written here: the handle itself carries the template index and the 16-bit
  // targets.
  return BlobHandle::FromVirtualIndex(static_cast<uint8_t>(template_index), targets);
}

// Translates bit by bit, since the two flag sets number the same targets differently: 0x200 means
// class on the way in and event on the way out. Input must therefore be translated exactly once.
uint16_t CustomAttribute::ProjectAttributeTargetValue(uint32_t targets) {
  // Needs its own case: running all bits through the table would give 0x1FDC, which lacks the
  // platform flags that have no row there.
  if (targets == 0xFFFFFFFF) return 0x7FFF;  // all targets
  // Windows Runtime target bit to the platform's attribute-target flag.
  struct Mapping {
    uint32_t winrt;
    uint16_t platform;
  };
  static constexpr Mapping kMappings[] = {
      {0x1, 0x1000},  // delegate
      {0x2, 0x10},    // enum
      {0x4, 0x200},   // event
      {0x8, 0x100},   // field
      {0x10, 0x400},  // interface
      {0x40, 0x40},   // method
      {0x80, 0x800},  // parameter
      {0x100, 0x80},  // property
      {0x200, 0x4},   // class
      {0x400, 0x8},   // struct
  };
  // Bits without a row, such as 0x20, are dropped, and an input of 0 gives 0.
  uint16_t result = 0;
  for (const Mapping& mapping : kMappings) {
    if ((targets & mapping.winrt) != 0) result = static_cast<uint16_t>(result | mapping.platform);
  }
  return result;
}

}  // namespace tarvel
