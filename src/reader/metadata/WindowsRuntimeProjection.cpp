/*
 * Maps type references and attribute usage values of Windows Runtime metadata to their platform
 * counterparts. A TypeRef is looked up by its stored name in a sorted table, and the entry at the
 * same index of a parallel table confirms the namespace; the index found then stands in for the
 * row number. For attribute usages, the reader first chooses a treatment from the attributed type,
 * and CustomAttribute then turns that treatment and the stored blob into a virtual blob handle.
 * The comparisons use the names as stored in the heap, so the projection never feeds on its own
 * results.
 */
#include "reader/metadata/WindowsRuntimeProjection.h"

#include "reader/metadata/BlobReader.h"
#include "reader/metadata/ColumnSearches.h"
#include "reader/metadata/MetadataReader.h"

namespace tarvel {

namespace {

// The Windows Runtime names of the projected types.
constexpr std::string_view kProjectedNames[kProjectedTypeCount] = {
    "AttributeTargets",
    "AttributeUsageAttribute",
    "Color",
    "CornerRadius",
    "DateTime",
    "Duration",
    "DurationType",
    "EventHandler`1",
    "EventRegistrationToken",
    "GeneratorPosition",
    "GridLength",
    "GridUnitType",
    "HResult",
    "IBindableIterable",
    "IBindableVector",
    "IClosable",
    "ICommand",
    "IIterable`1",
    "IKeyValuePair`2",
    "IMapView`2",
    "IMap`2",
    "INotifyCollectionChanged",
    "INotifyPropertyChanged",
    "IReference`1",
    "IVectorView`1",
    "IVector`1",
    "KeyTime",
    "Matrix",
    "Matrix3D",
    "Matrix3x2",
    "Matrix4x4",
    "NotifyCollectionChangedAction",
    "NotifyCollectionChangedEventArgs",
    "NotifyCollectionChangedEventHandler",
    "Plane",
    "Point",
    "PropertyChangedEventArgs",
    "PropertyChangedEventHandler",
    "Quaternion",
    "Rect",
    "RepeatBehavior",
    "RepeatBehaviorType",
    "Size",
    "Thickness",
    "TimeSpan",
    "TypeName",
    "Uri",
    "Vector2",
    "Vector3",
    "Vector4",
};

// At the index of each name: its Windows Runtime namespace, the index of the
// projected name (shown in the comment) in the virtual string table, and the
// IDisposable mark.
constexpr ProjectionInfo kProjectionRows[kProjectedTypeCount] = {
    {"Windows.Foundation.Metadata", 7, false},           // AttributeTargets
    {"Windows.Foundation.Metadata", 8, false},           // AttributeUsageAttribute
    {"Windows.UI", 9, false},                            // Color
    {"Windows.UI.Xaml", 10, false},                      // CornerRadius
    {"Windows.Foundation", 11, false},                   // DateTimeOffset
    {"Windows.UI.Xaml", 12, false},                      // Duration
    {"Windows.UI.Xaml", 13, false},                      // DurationType
    {"Windows.Foundation", 14, false},                   // EventHandler`1
    {"Windows.Foundation", 15, false},                   // EventRegistrationToken
    {"Windows.UI.Xaml.Controls.Primitives", 17, false},  // GeneratorPosition
    {"Windows.UI.Xaml", 18, false},                      // GridLength
    {"Windows.UI.Xaml", 19, false},                      // GridUnitType
    {"Windows.Foundation", 16, false},                   // Exception
    {"Windows.UI.Xaml.Interop", 23, false},              // IEnumerable
    {"Windows.UI.Xaml.Interop", 25, false},              // IList
    {"Windows.Foundation", 22, true},                    // IDisposable
    {"Windows.UI.Xaml.Input", 20, false},                // ICommand
    {"Windows.Foundation.Collections", 24, false},       // IEnumerable`1
    {"Windows.Foundation.Collections", 32, false},       // KeyValuePair`2
    {"Windows.Foundation.Collections", 29, false},       // IReadOnlyDictionary`2
    {"Windows.Foundation.Collections", 21, false},       // IDictionary`2
    {"Windows.UI.Xaml.Interop", 27, false},              // INotifyCollectionChanged
    {"Windows.UI.Xaml.Data", 28, false},                 // INotifyPropertyChanged
    {"Windows.Foundation", 40, false},                   // Nullable`1
    {"Windows.Foundation.Collections", 30, false},       // IReadOnlyList`1
    {"Windows.Foundation.Collections", 26, false},       // IList`1
    {"Windows.UI.Xaml.Media.Animation", 31, false},      // KeyTime
    {"Windows.UI.Xaml.Media", 33, false},                // Matrix
    {"Windows.UI.Xaml.Media.Media3D", 34, false},        // Matrix3D
    {"Windows.Foundation.Numerics", 35, false},          // Matrix3x2
    {"Windows.Foundation.Numerics", 36, false},          // Matrix4x4
    {"Windows.UI.Xaml.Interop", 37, false},              // NotifyCollectionChangedAction
    {"Windows.UI.Xaml.Interop", 38, false},              // NotifyCollectionChangedEventArgs
    {"Windows.UI.Xaml.Interop", 39, false},              // NotifyCollectionChangedEventHandler
    {"Windows.Foundation.Numerics", 41, false},          // Plane
    {"Windows.Foundation", 42, false},                   // Point
    {"Windows.UI.Xaml.Data", 43, false},                 // PropertyChangedEventArgs
    {"Windows.UI.Xaml.Data", 44, false},                 // PropertyChangedEventHandler
    {"Windows.Foundation.Numerics", 45, false},          // Quaternion
    {"Windows.Foundation", 46, false},                   // Rect
    {"Windows.UI.Xaml.Media.Animation", 47, false},      // RepeatBehavior
    {"Windows.UI.Xaml.Media.Animation", 48, false},      // RepeatBehaviorType
    {"Windows.Foundation", 49, false},                   // Size
    {"Windows.UI.Xaml", 57, false},                      // Thickness
    {"Windows.Foundation", 58, false},                   // TimeSpan
    {"Windows.UI.Xaml.Interop", 59, false},              // Type
    {"Windows.Foundation", 60, false},                   // Uri
    {"Windows.Foundation.Numerics", 61, false},          // Vector2
    {"Windows.Foundation.Numerics", 62, false},          // Vector3
    {"Windows.Foundation.Numerics", 63, false},          // Vector4
};

// The comparison is strict, so a repeated name fails the check as well: the search yields one
// index, and a second entry of the same name might never be reached. Adding a projected type means
// inserting its name in order and its row at the same index of kProjectionRows.
constexpr bool IsOrdinalAscending(const std::string_view (&names)[kProjectedTypeCount]) {
  for (int32_t i = 1; i < kProjectedTypeCount; ++i) {
    if (!(names[i - 1] < names[i])) return false;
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
// An instantiation of a value type has 0x11 in this place and therefore does not match.
constexpr uint8_t kClass = 0x12;

// The extra targets of the version and deprecation usages: constructor and
// property, in the platform's attribute-target flags.
constexpr uint16_t kVersionUsageTargets = 0xA0;

}  // namespace

// Pairs the two parallel arrays, so that an index found in the names can be used directly on the
// rows.
const ProjectedTypes& MetadataReader::InitializeProjectedTypes() {
  // Constant data; the static is made once, thread-safely.
  static const ProjectedTypes kTable{kProjectedNames, kProjectionRows};
  return kTable;
}

// Gives the index into the projection tables, or -1 when the name or the namespace does not match.
// The flag is cleared first, so every -1 leaves it false. IClosable in Windows.Foundation gives
// index 15 and sets the flag, because its row projects to IDisposable.
int32_t MetadataReader::GetProjectionIndexForTypeReference(int32_t type_ref_row, bool& is_idisposable) const {
  is_idisposable = false;
  const ProjectedTypes& projected = InitializeProjectedTypes();
  const StringHandle name = TypeRefTable().GetName(type_ref_row);
  // The search compares the heap's bytes at the name's offset with the sorted names, so no string
  // is made for the many references that are not projected.
  const int32_t index = BinarySearch(string_heap_.Block(), projected.names, name.Offset());
  if (index < 0) return -1;
  const ProjectionInfo& info = projected.rows[static_cast<size_t>(index)];
  // A name alone proves nothing: a Color from a namespace other than Windows.UI is found at index
  // 2 and rejected here.
  if (!string_heap_.EqualsRaw(TypeRefTable().GetNamespace(type_ref_row), info.winrt_namespace)) return -1;
  is_idisposable = info.is_idisposable;
  return index;
}

// The meaning of the packed number depends on the treatment: a projection index for ProjectedType,
// the TypeRef's own row for the rest. Whoever unpacks it must look at the treatment first. Color
// in Windows.UI packs 2, whatever its row.
uint32_t MetadataReader::CalculateTypeRefTreatmentAndRowId(int32_t type_ref_row) const {
  bool is_idisposable = false;
  const int32_t index = GetProjectionIndexForTypeReference(type_ref_row, is_idisposable);
  // Index 0, AttributeTargets, is a valid match, so the test is against negative values and not
  // against zero.
  if (index >= 0) return TreatmentAndRowId(static_cast<uint8_t>(TypeRefTreatment::ProjectedType), index);
  return TreatmentAndRowId(static_cast<uint8_t>(GetSpecialTypeRefTreatment(type_ref_row)), type_ref_row);
}

// Picks out the two base classes in System that mark a type as a delegate or an attribute. The
// namespace is tested first, so an Attribute class declared elsewhere stays Untreated.
TypeRefTreatment MetadataReader::GetSpecialTypeRefTreatment(int32_t type_ref_row) const {
  if (!string_heap_.EqualsRaw(TypeRefTable().GetNamespace(type_ref_row), kSystem)) return TypeRefTreatment::Untreated;
  const StringHandle name = TypeRefTable().GetName(type_ref_row);
  if (string_heap_.EqualsRaw(name, "MulticastDelegate")) return TypeRefTreatment::DelegateBase;
  if (string_heap_.EqualsRaw(name, "Attribute")) return TypeRefTreatment::AttributeBase;
  return TypeRefTreatment::Untreated;
}

// Finds the TypeRef behind a member reference's parent and looks it up among the projected types.
// A plain type is named directly by a TypeRef, while a generic one such as IVector`1 is reached
// through the signature of a TypeSpec. Other parents give false, and is_idisposable is then false
// too.
bool MetadataReader::ImplementsRedirectedInterface(int32_t member_ref_row, bool& is_idisposable) const {
  is_idisposable = false;
  const EntityHandle parent = MemberRefTable().GetClass(member_ref_row);
  int32_t type_ref_row = 0;
  if (parent.Kind() == TableIndex::TypeRef) {
    type_ref_row = parent.RowId();
  } else if (parent.Kind() == TableIndex::TypeSpec) {
    // The signature starts with 0x15, 0x12 and a compressed type token; the type arguments after
    // it play no part. For the bytes 15 12 49, the token 0x49 has tag 1, TypeRef, in its low two
    // bits and row 18 above them.
    BlobReader signature(blob_heap_.GetMemoryBlock(TypeSpecTable().GetSignature(parent.RowId())));
    // Both marker bytes are read in the next condition, so a shorter blob is turned away here as
    // no match.
    if (signature.RemainingBytes() < 2) return false;
    // The two reads advance the same reader and rely on the left-to-right order of the ||
    // operator. After both match, the reader stands at the type token.
    if (signature.ReadByte() != kGenericInst || signature.ReadByte() != kClass) return false;
    const EntityHandle generic_type = signature.ReadTypeHandle();
    if (generic_type.Kind() != TableIndex::TypeRef) return false;
    type_ref_row = generic_type.RowId();
  } else {
    return false;
  }
  // An index of 0 or more means a match with any row of the projection table; the lookup also
  // fills is_idisposable for the caller.
  return GetProjectionIndexForTypeReference(type_ref_row, is_idisposable) >= 0;
}

// Decides how the value of one custom attribute row is to be projected. Rows other than a Windows
// attribute usage are Untreated. For the rest the attributed type decides: two types are known by
// name, and the others are MultipleUse or SingleUse.
CustomAttributeValueTreatment MetadataReader::CalculateCustomAttributeValueTreatment(
    int32_t custom_attribute_row) const {
  const EntityHandle parent = CustomAttributeTable().GetParent(custom_attribute_row);
  // This gate also proves that the parent is a TypeDef, which the lines below need, since they use
  // its row number on the TypeDef table.
  if (!IsWindowsAttributeUsageAttribute(parent, custom_attribute_row)) return CustomAttributeValueTreatment::Untreated;
  const int32_t type_def_row = parent.RowId();
  if (string_heap_.EqualsRaw(TypeDefTable().GetNamespace(type_def_row), kWindowsFoundationMetadata)) {
    const StringHandle name = TypeDefTable().GetName(type_def_row);
    if (string_heap_.EqualsRaw(name, "VersionAttribute")) return CustomAttributeValueTreatment::VersionUsage;
    if (string_heap_.EqualsRaw(name, "DeprecatedAttribute")) return CustomAttributeValueTreatment::DeprecatedUsage;
  }
  // Windows Runtime metadata states multiple use by a separate attribute on the same type, whereas
  // the platform keeps it inside the usage attribute. The type's other attributes are therefore
  // searched to choose the template.
  return HasAttribute(TypeDefinitionHandle::FromRowId(type_def_row), kWindowsFoundationMetadata,
                      "AllowMultipleAttribute")
             ? CustomAttributeValueTreatment::MultipleUse
             : CustomAttributeValueTreatment::SingleUse;
}

// Accepts an attribute on a TypeDef whose constructor is a MemberRef of a TypeRef with the right
// name and namespace. Each Kind test must precede the use of that handle's row number, as a row
// number means nothing without its table. A usage attribute defined in the same image, with a
// MethodDef constructor, is not accepted.
bool MetadataReader::IsWindowsAttributeUsageAttribute(EntityHandle parent, int32_t custom_attribute_row) const {
  if (parent.Kind() != TableIndex::TypeDef) return false;
  const EntityHandle constructor = CustomAttributeTable().GetConstructor(custom_attribute_row);
  if (constructor.Kind() != TableIndex::MemberRef) return false;
  const EntityHandle attribute_class = MemberRefTable().GetClass(constructor.RowId());
  if (attribute_class.Kind() != TableIndex::TypeRef) return false;
  // The stored names: a projected name would say AttributeUsageAttribute too.
  if (!string_heap_.EqualsRaw(TypeRefTable().GetName(attribute_class.RowId()), "AttributeUsageAttribute")) {
    return false;
  }
  return string_heap_.EqualsRaw(TypeRefTable().GetNamespace(attribute_class.RowId()), kWindowsFoundationMetadata);
}

// Walks the enumeration positions of the type's attributes, both ends included. A type without
// attributes gets the range (1, 0), so the loop body does not run and the result is false.
bool MetadataReader::HasAttribute(TypeDefinitionHandle type, std::string_view namespace_name,
                                  std::string_view name) const {
  const CustomAttributeTableReader attributes = CustomAttributeTable();
  int32_t first = 0;
  int32_t last = 0;
  attributes.GetAttributeRange(type, first, last);
  for (int32_t position = first; position <= last; ++position) {
    StringHandle attribute_namespace;
    StringHandle attribute_name;
    // The position has to pass through RowAtPosition, because it differs from the row when the
    // table is read through a pointer table. The name is compared before the namespace, which many
    // attributes share.
    if (GetAttributeTypeNameRaw(attributes.RowAtPosition(position), attribute_namespace, attribute_name) &&
        string_heap_.EqualsRaw(attribute_name, name) && string_heap_.EqualsRaw(attribute_namespace, namespace_name)) {
      return true;
    }
  }
  return false;
}

// Gives the stored names of an attribute's type, and false for a nested type or one that cannot be
// named by a TypeRef or TypeDef. Both outputs are cleared first, so a false result does not leave
// a name from an earlier call.
bool MetadataReader::GetAttributeTypeNameRaw(int32_t custom_attribute_row, StringHandle& namespace_name,
                                             StringHandle& name) const {
  namespace_name = StringHandle();
  name = StringHandle();
  const EntityHandle type = GetAttributeTypeRaw(custom_attribute_row);
  if (type.IsNil()) return false;
  if (type.Kind() == TableIndex::TypeRef) {
    // A TypeRef whose scope is another TypeRef is nested in it. A nil scope counts as top level
    // even if its tag says TypeRef, hence the IsNil test.
    const EntityHandle scope = TypeRefTable().GetResolutionScope(type.RowId());
    if (!scope.IsNil() && scope.Kind() == TableIndex::TypeRef) return false;  // nested
    name = TypeRefTable().GetName(type.RowId());
    namespace_name = TypeRefTable().GetNamespace(type.RowId());
    return true;
  }
  if (type.Kind() == TableIndex::TypeDef) {
    // The visibility values 0 and 1 are the top-level ones, and 2 to 7 are nested. Each of 2 to 7
    // has bit 1 or bit 2 set, so the mask 0x6 separates the groups in one test.
    if ((TypeDefTable().GetFlags(type.RowId()) & kNestedVisibilityBits) != 0) return false;
    name = TypeDefTable().GetName(type.RowId());
    namespace_name = TypeDefTable().GetNamespace(type.RowId());
    return true;
  }
  return false;
}

// A constructor in this image leads to its declaring type, and a member reference to its parent.
// Parents other than a TypeRef or TypeDef, such as the TypeSpec of a generic attribute, give a nil
// handle, which the caller takes as having no name.
EntityHandle MetadataReader::GetAttributeTypeRaw(int32_t custom_attribute_row) const {
  const EntityHandle constructor = CustomAttributeTable().GetConstructor(custom_attribute_row);
  if (constructor.Kind() == TableIndex::MethodDef) {
    return GetDeclaringType(MethodDefinitionHandle::FromRowId(constructor.RowId()));
  }
  if (constructor.Kind() == TableIndex::MemberRef) {
    const EntityHandle parent = MemberRefTable().GetClass(constructor.RowId());
    if (parent.Kind() == TableIndex::TypeRef || parent.Kind() == TableIndex::TypeDef) return parent;
  }
  return EntityHandle();
}

// --- CustomAttribute

BlobHandle CustomAttribute::GetProjectedValue(CustomAttributeValueTreatment treatment) const {
  // The projected blob is described by two numbers, a template and a 16-bit target mask, which are
  // packed into a virtual handle at the end. The switch settles the template and any extra targets
  // before the stored value is read.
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
      template_index = VirtualBlobIndex::AttributeUsageMultiple;
      extra_targets = kVersionUsageTargets;
      break;
    default:
      // The remaining treatments, Untreated among them, get a default handle and not the stored
      // value, so the caller has to handle Untreated before this call.
      return BlobHandle();
  }
  const BlobHandle raw = reader_->CustomAttributeTable().GetValue(RowId());
  const MemoryBlock value = reader_->GetBlobHeap().GetMemoryBlock(raw);
  // Only a prolog and the one 32-bit targets argument is projected.
  if (value.Length() != 8) return raw;
  // The 8 bytes are a 2-byte prolog, 4 bytes of targets and a 2-byte count of named arguments, so
  // the length test keeps this peek and the one at offset 2 inside the blob. A different prolog
  // returns the stored blob unchanged.
  if (static_cast<int16_t>(value.PeekUInt16(0)) != 1) return raw;
  // Stored targets of 0x200, class, become 0x4. For a version usage the extra 0xA0 is added, which
  // gives 0xA4.
  const auto targets = static_cast<uint16_t>(ProjectAttributeTargetValue(value.PeekUInt32(2)) | extra_targets);
  return BlobHandle::FromVirtualIndex(static_cast<uint8_t>(template_index), targets);
}

// Translates bit by bit, because the two flag sets number their targets differently. Bits without
// an entry in the table, such as 0x20, are dropped. For 0x240, class and method, the result is 0x4
// | 0x40 = 0x44.
uint16_t CustomAttribute::ProjectAttributeTargetValue(uint32_t targets) {
  // All targets need their own case: the table below would yield 0x1FDC and miss the targets it
  // has no entry for, such as assembly, module and constructor.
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
  uint16_t result = 0;
  for (const Mapping& mapping : kMappings) {
    // The | operator widens both operands to int, so the result is cast back to 16 bits; the
    // largest mask in the table, 0x1000, fits.
    if ((targets & mapping.winrt) != 0) result = static_cast<uint16_t>(result | mapping.platform);
  }
  return result;
}

}  // namespace tarvel
