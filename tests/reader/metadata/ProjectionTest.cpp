// The Windows Runtime projection over synthetic Windows Runtime metadata:
// projected type names, the special base types, the member-reference and
// custom-attribute treatments, and the projected attribute-usage values.

#include <gtest/gtest.h>

#include <cstdio>
#include <string_view>

#include "base/Text.h"
#include "reader/metadata/MetadataReader.h"
#include "reader/metadata/MetadataTestUtil.h"
#include "reader/metadata/WinRTBuilder.h"
#include "reader/metadata/WindowsRuntimeProjection.h"

namespace tarvel::testing {
namespace {

// One stored TypeRef and what the reader should make of it. The namespace and name go into the
// metadata as given, while the presented name is compared with the reader's decoded UTF-16 text.
struct NameCase {
  std::string_view namespace_name;
  std::string_view name;
  std::u16string presented;
  // The default lets the long list of projected types leave this field out, so a case that is not
  // projected has to name its treatment.
  TypeRefTreatment treatment = TypeRefTreatment::ProjectedType;
};

// Builds the cases in a fixed order that the test relies on: the case at index i is written as
// TypeRef row i + 1 and looked up again by that number.
std::vector<NameCase> NameCases() {
  std::vector<NameCase> cases = {
      {"Windows.Foundation.Metadata", "AttributeTargets", u"AttributeTargets"},
      {"Windows.Foundation.Metadata", "AttributeUsageAttribute", u"AttributeUsageAttribute"},
      {"Windows.UI", "Color", u"Color"},
      {"Windows.UI.Xaml", "CornerRadius", u"CornerRadius"},
      {"Windows.Foundation", "DateTime", u"DateTimeOffset"},
      {"Windows.UI.Xaml", "Duration", u"Duration"},
      {"Windows.UI.Xaml", "DurationType", u"DurationType"},
      {"Windows.Foundation", "EventHandler`1", u"EventHandler`1"},
      {"Windows.Foundation", "EventRegistrationToken", u"EventRegistrationToken"},
      {"Windows.UI.Xaml.Controls.Primitives", "GeneratorPosition", u"GeneratorPosition"},
      {"Windows.UI.Xaml", "GridLength", u"GridLength"},
      {"Windows.UI.Xaml", "GridUnitType", u"GridUnitType"},
      {"Windows.Foundation", "HResult", u"Exception"},
      {"Windows.UI.Xaml.Interop", "IBindableIterable", u"IEnumerable"},
      {"Windows.UI.Xaml.Interop", "IBindableVector", u"IList"},
      {"Windows.Foundation", "IClosable", u"IDisposable"},
      {"Windows.UI.Xaml.Input", "ICommand", u"ICommand"},
      {"Windows.Foundation.Collections", "IIterable`1", u"IEnumerable`1"},
      {"Windows.Foundation.Collections", "IKeyValuePair`2", u"KeyValuePair`2"},
      {"Windows.Foundation.Collections", "IMapView`2", u"IReadOnlyDictionary`2"},
      {"Windows.Foundation.Collections", "IMap`2", u"IDictionary`2"},
      {"Windows.UI.Xaml.Interop", "INotifyCollectionChanged", u"INotifyCollectionChanged"},
      {"Windows.UI.Xaml.Data", "INotifyPropertyChanged", u"INotifyPropertyChanged"},
      {"Windows.Foundation", "IReference`1", u"Nullable`1"},
      {"Windows.Foundation.Collections", "IVectorView`1", u"IReadOnlyList`1"},
      {"Windows.Foundation.Collections", "IVector`1", u"IList`1"},
      {"Windows.UI.Xaml.Media.Animation", "KeyTime", u"KeyTime"},
      {"Windows.UI.Xaml.Media", "Matrix", u"Matrix"},
      {"Windows.UI.Xaml.Media.Media3D", "Matrix3D", u"Matrix3D"},
      {"Windows.Foundation.Numerics", "Matrix3x2", u"Matrix3x2"},
      {"Windows.Foundation.Numerics", "Matrix4x4", u"Matrix4x4"},
      {"Windows.UI.Xaml.Interop", "NotifyCollectionChangedAction", u"NotifyCollectionChangedAction"},
      {"Windows.UI.Xaml.Interop", "NotifyCollectionChangedEventArgs", u"NotifyCollectionChangedEventArgs"},
      {"Windows.UI.Xaml.Interop", "NotifyCollectionChangedEventHandler", u"NotifyCollectionChangedEventHandler"},
      {"Windows.Foundation.Numerics", "Plane", u"Plane"},
      {"Windows.Foundation", "Point", u"Point"},
      {"Windows.UI.Xaml.Data", "PropertyChangedEventArgs", u"PropertyChangedEventArgs"},
      {"Windows.UI.Xaml.Data", "PropertyChangedEventHandler", u"PropertyChangedEventHandler"},
      {"Windows.Foundation.Numerics", "Quaternion", u"Quaternion"},
      {"Windows.Foundation", "Rect", u"Rect"},
      {"Windows.UI.Xaml.Media.Animation", "RepeatBehavior", u"RepeatBehavior"},
      {"Windows.UI.Xaml.Media.Animation", "RepeatBehaviorType", u"RepeatBehaviorType"},
      {"Windows.Foundation", "Size", u"Size"},
      {"Windows.UI.Xaml", "Thickness", u"Thickness"},
      {"Windows.Foundation", "TimeSpan", u"TimeSpan"},
      {"Windows.UI.Xaml.Interop", "TypeName", u"Type"},
      {"Windows.Foundation", "Uri", u"Uri"},
      {"Windows.Foundation.Numerics", "Vector2", u"Vector2"},
      {"Windows.Foundation.Numerics", "Vector3", u"Vector3"},
      {"Windows.Foundation.Numerics", "Vector4", u"Vector4"},
  };
  // Near misses and special bases, none of them renamed. "Poin" and "Points" differ from "Point"
  // by one character at the end, so a lookup that compared only a prefix would fail here.
  // "Windows.foundation" and "system" pin case sensitivity, and IMap`3 shows that the arity suffix
  // is part of the name. System.Attribute and System.MulticastDelegate get a treatment of their
  // own but keep their stored names.
  const std::vector<NameCase> others = {
      {"Other.Namespace", "Point", u"Point", TypeRefTreatment::Untreated},
      {"Windows.Foundation", "Poin", u"Poin", TypeRefTreatment::Untreated},
      {"Windows.Foundation", "Points", u"Points", TypeRefTreatment::Untreated},
      {"Windows.foundation", "IClosable", u"IClosable", TypeRefTreatment::Untreated},
      {"Windows.Foundation.Collections", "IMap`3", u"IMap`3", TypeRefTreatment::Untreated},
      {"System", "MulticastDelegate", u"MulticastDelegate", TypeRefTreatment::DelegateBase},
      {"System", "Attribute", u"Attribute", TypeRefTreatment::AttributeBase},
      {"system", "Attribute", u"Attribute", TypeRefTreatment::Untreated},
      {"system", "MulticastDelegate", u"MulticastDelegate", TypeRefTreatment::Untreated},
      {"System", "attribute", u"attribute", TypeRefTreatment::Untreated},
      {"System.Runtime", "Attribute", u"Attribute", TypeRefTreatment::Untreated},
      {"System", "Object", u"Object", TypeRefTreatment::Untreated},
      {"System.Runtime.Versioning", "TargetFrameworkAttribute", u"TargetFrameworkAttribute",
       TypeRefTreatment::Untreated},
  };
  cases.insert(cases.end(), others.begin(), others.end());
  return cases;
}

// Writes the cases into one image per Windows Runtime version string and checks each row twice:
// through the TypeReference that the reader hands out, and through the projection's own index
// lookup.
TEST(ProjectionTest, TypeReferencesPresentProjectedNames) {
  const std::vector<NameCase> cases = NameCases();
  for (std::string_view version : {kWinRT, kManagedWinRT}) {
    SCOPED_TRACE(version);
    WinRTBuilder builder(version);
    // Insertion order gives the row numbers, so nothing else may add a TypeRef before or between
    // these calls.
    for (const NameCase& c : cases) builder.TypeRef(c.namespace_name, c.name);
    const BuiltMetadata metadata = builder.Build();
    const auto reader = Read(metadata);
    ASSERT_EQ(reader->Kind(), version == kWinRT ? MetadataKind::WinRT : MetadataKind::ManagedWinRT);
    for (size_t i = 0; i < cases.size(); ++i) {
      const NameCase& c = cases[i];
      SCOPED_TRACE(std::string(c.namespace_name) + " " + std::string(c.name));
      const auto row = static_cast<int32_t>(i + 1);
      const TypeReference type = reader->GetTypeReference(TypeReferenceHandle::FromRowId(row));
      EXPECT_EQ(type.Treatment(), c.treatment);
      EXPECT_EQ(reader->GetString(type.Name()), c.presented);
      // A projected type gets a virtual string even when its text equals the stored name, as for
      // Windows.Foundation.Point. Comparing the text alone would not show whether the projection
      // was applied.
      EXPECT_EQ(type.Name().Kind(),
                c.treatment == TypeRefTreatment::ProjectedType ? StringKind::Virtual : StringKind::Plain);
      // Namespace and scope stay the stored ones under every treatment.
      EXPECT_EQ(reader->GetString(type.Namespace()), Utf8ToUtf16(c.namespace_name));
      EXPECT_EQ(type.RowId(), row);

      // Starts as true so that the check below also proves that the lookup writes false, both for
      // projected types other than IClosable and for rows it does not find.
      bool is_idisposable = true;
      const int32_t index = WindowsRuntimeProjection(*reader).GetProjectionIndexForTypeReference(row, is_idisposable);
      EXPECT_EQ(is_idisposable, c.name == "IClosable" && c.namespace_name == "Windows.Foundation");
      if (c.treatment == TypeRefTreatment::ProjectedType) {
        ASSERT_GE(index, 0);
        // The top byte holds the treatment, 3 for a projected type, and the low 24 bits hold the
        // index into the projected type table instead of the row. Index 5 would give 0x03000005.
        // The row must still come back from RowId(), as checked above.
        EXPECT_EQ(type.TreatmentAndRowId(), 0x03000000u | static_cast<uint32_t>(index));
        // The table's names are the stored Windows Runtime names, not the presented ones: the
        // entry for IClosable reads "IClosable", although the type is presented as IDisposable.
        EXPECT_EQ(WindowsRuntimeProjection::ProjectedTypeTable().names[static_cast<size_t>(index)], c.name);
      } else {
        EXPECT_EQ(index, -1);
        // Without a projection entry the low 24 bits keep the row number. An untreated type in row
        // 60 is therefore plain 60, and the two special bases differ from that only in the top
        // byte.
        EXPECT_EQ(type.TreatmentAndRowId(),
                  uint32_t{static_cast<uint8_t>(c.treatment)} << 24 | static_cast<uint32_t>(row));
      }
    }
  }
}

// Projection needs both a Windows Runtime version string and the ProjectWinRT option. Each case
// here lacks one of the two, and the reader then reports plain CLI metadata and leaves rows that
// would otherwise be treated as they are stored.
TEST(ProjectionTest, ClrMetadataAndReadersWithoutProjectionAreUntreated) {
  struct Case {
    std::string_view version;
    MetadataReaderOptions options;
  };
  // The first two cases have the right version but do not ask for projection; the third asks for
  // it on an ordinary CLR version string.
  for (const Case& c : {Case{kWinRT, MetadataReaderOptions::None}, Case{kManagedWinRT, MetadataReaderOptions::None},
                        Case{"v4.0.30319", MetadataReaderOptions::ProjectWinRT}}) {
    SCOPED_TRACE(c.version);
    WinRTBuilder builder(c.version);
    const uint32_t closable = builder.TypeRef("Windows.Foundation", "IClosable");
    builder.TypeRef("System", "Attribute");
    const uint32_t member = builder.MemberRef(MemberRefParent(kParentTypeRef, closable));
    const BuiltMetadata metadata = builder.Build();
    const auto reader = Read(metadata, c.options);
    EXPECT_EQ(reader->Kind(), MetadataKind::Cli);
    for (int32_t row : {1, 2}) {
      const TypeReference type = reader->GetTypeReference(TypeReferenceHandle::FromRowId(row));
      EXPECT_EQ(type.TreatmentAndRowId(), static_cast<uint32_t>(row));
      // Compares handles, not text: the name has to be the very handle in the table's cell, so no
      // virtual string may stand in for it.
      EXPECT_EQ(type.Name(), reader->TypeRefTable().GetName(row));
    }
    EXPECT_EQ(reader->GetString(reader->GetTypeReference(TypeReferenceHandle::FromRowId(1)).Name()), u"IClosable");
    const auto member_row = static_cast<int32_t>(member);
    EXPECT_EQ(reader->GetMemberReference(MemberReferenceHandle::FromRowId(member_row)).Treatment(), 0);
    EXPECT_EQ(reader->GetCustomAttribute(CustomAttributeHandle::FromRowId(1)).Treatment(), 0);
  }
}

// A member reference counts as redirected when its parent is a TypeRef to a projected interface,
// or a TypeSpec whose signature is a generic class instance over such a TypeRef. The test varies
// the parent's kind and the signature bytes one at a time to pin where that recognition stops.
TEST(ProjectionTest, MemberReferencesOfRedirectedInterfaces) {
  WinRTBuilder builder;
  const uint32_t closable = builder.TypeRef("Windows.Foundation", "IClosable");
  const uint32_t iterable = builder.TypeRef("Windows.Foundation.Collections", "IIterable`1");
  const uint32_t point = builder.TypeRef("Other.Namespace", "Point");
  const uint32_t type_def = builder.TypeDef("Sample", "Local");
  // In a signature this value is a compressed integer, which takes a single byte only below 0x80.
  // The cast therefore holds for rows up to 31; IClosable in row 1 gives 1 << 2 | 1 = 5, and
  // IIterable`1 in row 2 gives 9.
  const uint8_t closable_coded = static_cast<uint8_t>(closable << 2 | 1);  // TypeDefOrRef (II.23.2.8)
  const uint8_t iterable_coded = static_cast<uint8_t>(iterable << 2 | 1);
  const uint8_t type_def_coded = static_cast<uint8_t>(type_def << 2 | 0);
  struct Case {
    const char* name;
    uint32_t parent;
    bool redirected;
    bool is_idisposable;
  };
  // Case i becomes MemberRef row i + 1. In the signatures 0x15 is a generic instance, 0x12 a
  // class, 0x11 a value type and 0x1D a single-dimension array (II.23.1.16), so only a start of 15
  // 12 can lead to an interface. The byte 0x07 is 1 << 2 | 3, a tag that TypeDefOrRef does not
  // define, and the one-byte signature ends before there is a type to look at; both give false,
  // not a failure.
  const Case kCases[] = {
      {"TypeRef IClosable", MemberRefParent(kParentTypeRef, closable), true, true},
      {"TypeRef IIterable`1", MemberRefParent(kParentTypeRef, iterable), true, false},
      {"TypeRef Point elsewhere", MemberRefParent(kParentTypeRef, point), false, false},
      {"TypeSpec 15 12 IIterable`1",
       MemberRefParent(kParentTypeSpec, builder.TypeSpec({0x15, 0x12, iterable_coded, 0x01, 0x1C})), true, false},
      {"TypeSpec 15 12 IClosable", MemberRefParent(kParentTypeSpec, builder.TypeSpec({0x15, 0x12, closable_coded})),
       true, true},
      {"TypeSpec 15 11 IClosable", MemberRefParent(kParentTypeSpec, builder.TypeSpec({0x15, 0x11, closable_coded})),
       false, false},
      {"TypeSpec 15 12 TypeDef", MemberRefParent(kParentTypeSpec, builder.TypeSpec({0x15, 0x12, type_def_coded})),
       false, false},
      {"TypeSpec 15 12 tag 3", MemberRefParent(kParentTypeSpec, builder.TypeSpec({0x15, 0x12, 0x07})), false, false},
      {"TypeSpec of 1 byte", MemberRefParent(kParentTypeSpec, builder.TypeSpec({0x15})), false, false},
      {"TypeSpec 1D", MemberRefParent(kParentTypeSpec, builder.TypeSpec({0x1D, 0x12, closable_coded})), false, false},
      {"TypeDef", MemberRefParent(kParentTypeDef, type_def), false, false},
      {"ModuleRef", MemberRefParent(kParentModuleRef, builder.ModuleRef()), false, false},
  };
  for (const Case& c : kCases) builder.MemberRef(c.parent);
  const BuiltMetadata metadata = builder.Build();
  const auto reader = Read(metadata);
  for (size_t i = 0; i < std::size(kCases); ++i) {
    const Case& c = kCases[i];
    SCOPED_TRACE(c.name);
    const auto row = static_cast<int32_t>(i + 1);
    // Set to the opposite of the expected value, so an output that the call left unwritten would
    // fail the check in either direction.
    bool is_idisposable = !c.is_idisposable;
    EXPECT_EQ(WindowsRuntimeProjection(*reader).ImplementsRedirectedInterface(row, is_idisposable), c.redirected);
    EXPECT_EQ(is_idisposable, c.is_idisposable);
    const MemberReference member = reader->GetMemberReference(MemberReferenceHandle::FromRowId(row));
    // Only IClosable gives the member a treatment. IIterable`1 is redirected as well, yet its
    // members stay at 0.
    EXPECT_EQ(member.Treatment(), c.is_idisposable ? 1 : 0);
    EXPECT_EQ(member.RowId(), row);
    EXPECT_EQ(member.Parent(), reader->MemberRefTable().GetClass(row));  // the treatment keeps the parent
  }
}

// The expected bytes of a projected usage value, laid out as a custom attribute blob (II.23.3):
// prolog 0x0001, the targets as a little-endian 4-byte integer, a count of one named argument,
// then 0x54 for a property, 0x02 for a Boolean, the name with its length, and the value. Targets
// 0x00A4 give 01 00 A4 00 00 00 01 00 54 02 0D before the name. The targets fit 16 bits, so the
// upper two bytes stay zero.
std::vector<uint8_t> AttributeUsageBytes(uint16_t targets, bool allow_multiple) {
  std::vector<uint8_t> bytes = {
      0x01, 0x00, static_cast<uint8_t>(targets), static_cast<uint8_t>(targets >> 8), 0x00, 0x00, 0x01, 0x00, 0x54,
      0x02, 0x0d};
  // The name has 13 characters, which is the length byte 0x0D written just before it; the two must
  // change together. The whole value is 11 + 13 + 1 = 25 bytes.
  for (char c : std::string_view("AllowMultiple")) bytes.push_back(static_cast<uint8_t>(c));
  bytes.push_back(allow_multiple ? 1 : 0);
  return bytes;
}

// Asks for the projected value with a treatment chosen by the test, which separates the conversion
// of the value from the rules that pick a treatment. Those rules are covered by
// AttributeUsageValuesAreTreated.
TEST(ProjectionTest, ProjectedValueOfWorkedExamples) {
  struct Case {
    const char* name;
    std::vector<uint8_t> value;
    CustomAttributeValueTreatment treatment;
    uint32_t handle;  // 0 for the stored value's handle
  };
  using T = CustomAttributeValueTreatment;
  // A virtual handle has the top bit set, the platform targets in the middle 16 bits and the blob
  // index in the low byte: 03 for single use, 04 otherwise. The class value stores 0x200, which
  // projects to 0x4, hence 0x80000403. Deprecated usage ORs in 0xA0, so 0x4 becomes 0xA4 and the
  // handle 0x8000A404; on 0x7FFF that OR changes nothing. A value that is not exactly 8 bytes long
  // with prolog 0x0001 keeps its stored handle.
  const std::vector<Case> cases = {
      {"class, single use", {1, 0, 0, 2, 0, 0, 0, 0}, T::SingleUse, 0x80000403},
      {"class, multiple use", {1, 0, 0, 2, 0, 0, 0, 0}, T::MultipleUse, 0x80000404},
      {"class, deprecated", {1, 0, 0, 2, 0, 0, 0, 0}, T::DeprecatedUsage, 0x8000A404},
      {"all, single use", {1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}, T::SingleUse, 0x807FFF03},
      {"all, version", {1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}, T::VersionUsage, 0x807FFF04},
      {"7 bytes", {1, 0, 0, 2, 0, 0, 0}, T::SingleUse, 0},
      {"9 bytes", {1, 0, 0, 2, 0, 0, 0, 0, 0}, T::SingleUse, 0},
      {"prolog 2", {2, 0, 0, 2, 0, 0, 0, 0}, T::SingleUse, 0},
      {"prolog 0x0101", {1, 1, 0, 2, 0, 0, 0, 0}, T::MultipleUse, 0},
  };
  WinRTBuilder builder;
  std::vector<uint32_t> stored;
  for (const Case& c : cases) {
    // The stored handles are kept because a value that cannot be converted must come back as the
    // same handle, not merely as equal bytes.
    stored.push_back(builder.Blob(c.value));
    builder.CustomAttribute(HasCustomAttribute(kAssemblyTag, 1), ConstructorMemberRef(1), stored.back());
  }
  const BuiltMetadata metadata = builder.Build();
  const auto reader = Read(metadata);
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const CustomAttribute attribute =
        reader->GetCustomAttribute(CustomAttributeHandle::FromRowId(static_cast<int32_t>(i + 1)));
    const BlobHandle projected = attribute.GetProjectedValue(c.treatment);
    EXPECT_EQ(projected.Value(), c.handle != 0 ? c.handle : stored[i]);
    if (c.handle == 0) continue;
    // Takes the targets back out of the handle, 0x00A4 from 0x8000A404, so the bytes are checked
    // against what the handle carries. The handle itself was compared with a literal above.
    const uint16_t targets = projected.VirtualParameter();
    EXPECT_EQ(reader->GetBlobBytes(projected), AttributeUsageBytes(targets, c.treatment != T::SingleUse));
  }
  // The untreated request gives a nil handle, not the stored one, so a caller must take the stored
  // value itself in that case.
  EXPECT_EQ(reader->GetCustomAttribute(CustomAttributeHandle::FromRowId(1)).GetProjectedValue(T::Untreated),
            BlobHandle());
}

// The two enumerations number their targets differently, so the value cannot be copied or shifted;
// each bit has its own counterpart or none.
TEST(ProjectionTest, AttributeTargetsProjectBitByBit) {
  struct Case {
    uint32_t winrt;
    uint16_t platform;
  };
  // The first twelve entries test one bit each, and 0x20 and 0x800 have no counterpart. 0x7FF is
  // the OR of the eleven low bits' results: 0x1F00 from the high ones and 0xDC from the low ones
  // make 0x1FDC. Unknown high bits are dropped. Only the exact value 0xFFFFFFFF means all targets
  // and gives 0x7FFF; clearing its lowest bit falls back to the bitwise mapping without 0x1000,
  // which is 0x0FDC.
  const Case kCases[] = {
      {0x1, 0x1000}, {0x2, 0x10},     {0x4, 0x200},    {0x8, 0x100},         {0x10, 0x400},        {0x20, 0},
      {0x40, 0x40},  {0x80, 0x800},   {0x100, 0x80},   {0x200, 0x4},         {0x400, 0x8},         {0x800, 0},
      {0x0, 0},      {0x7FF, 0x1FDC}, {0xFFFFF800, 0}, {0xFFFFFFFE, 0x0FDC}, {0xFFFFFFFF, 0x7FFF},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.winrt);
    EXPECT_EQ(CustomAttribute::ProjectAttributeTargetValue(c.winrt), c.platform);
  }
}

// Checks how the treatment of a usage attribute is picked from the metadata: by the class of its
// constructor, by the type that carries it, and by whether that type also carries
// AllowMultipleAttribute. Each result is followed through to the bytes of the attribute's value.
TEST(ProjectionTest, AttributeUsageValuesAreTreated) {
  WinRTBuilder builder;
  // TypeDefs 1 and 2 define AllowMultipleAttribute in this module, the
  // second one nested, each with one constructor; the other TypeDefs have
  // no methods (MethodList stays ascending).
  builder.TypeDef("Windows.Foundation.Metadata", "AllowMultipleAttribute", 0, 1);
  // Flags 0x2 mark a nested public type, so the namespace and name match but the type is not the
  // top-level one that the rule looks for.
  builder.TypeDef("Windows.Foundation.Metadata", "AllowMultipleAttribute", 0x2, 2);
  // Method rows 1 and 2 belong to the two TypeDefs through their method lists, which start at 1
  // and 2. The later TypeDefs start at 3, one past the last method, and so own nothing. Adding
  // another MethodDef would hand it to one of them.
  builder.MethodDef();
  builder.MethodDef();
  const uint32_t own_allow_multiple = ConstructorMethodDef(1);
  const uint32_t own_nested_allow_multiple = ConstructorMethodDef(2);
  const uint32_t usage_class = builder.TypeRef("Windows.Foundation.Metadata", "AttributeUsageAttribute");
  // Constructors as CustomAttributeType values.
  const uint32_t usage = ConstructorMemberRef(builder.MemberRef(MemberRefParent(kParentTypeRef, usage_class)));
  const uint32_t system_usage = ConstructorMemberRef(
      builder.MemberRef(MemberRefParent(kParentTypeRef, builder.TypeRef("System", "AttributeUsageAttribute"))));
  const uint32_t allow_multiple = ConstructorMemberRef(builder.MemberRef(
      MemberRefParent(kParentTypeRef, builder.TypeRef("Windows.Foundation.Metadata", "AllowMultipleAttribute"))));
  // A TypeRef whose resolution scope is another TypeRef is a nested type. This one has the right
  // namespace and name but lies inside Outer, so it must not count as AllowMultipleAttribute.
  const uint32_t outer = builder.TypeRef("Windows.Foundation", "Outer");
  const uint32_t nested_allow_multiple = ConstructorMemberRef(builder.MemberRef(MemberRefParent(
      kParentTypeRef, builder.TypeRef("Windows.Foundation.Metadata", "AllowMultipleAttribute", ScopeTypeRef(outer)))));
  // Defines the usage class in this module. A constructor that reaches it through a TypeDef parent
  // is not recognised, unlike AllowMultipleAttribute, whose own definition does count.
  const uint32_t usage_def = builder.TypeDef("Windows.Foundation.Metadata", "AttributeUsageAttribute", 0, 3);
  const uint32_t usage_of_def = ConstructorMemberRef(builder.MemberRef(MemberRefParent(kParentTypeDef, usage_def)));
  const uint32_t value = builder.Blob({1, 0, 0, 2, 0, 0, 0, 0});  // class
  struct Case {
    const char* name;
    std::string_view namespace_name;
    std::string_view type_name;
    std::vector<uint32_t> constructors;  // the first gives the value
    CustomAttributeValueTreatment treatment;
  };
  using T = CustomAttributeValueTreatment;
  // VersionAttribute also carries AllowMultipleAttribute here, so the case shows that the special
  // type name wins over multiple use. The same name in another namespace gets no such treatment.
  const std::vector<Case> cases = {
      {"single use", "Sample", "One", {usage}, T::SingleUse},
      {"multiple use", "Sample", "Many", {usage, allow_multiple}, T::MultipleUse},
      {"nested AllowMultiple", "Sample", "Nested", {usage, nested_allow_multiple}, T::SingleUse},
      {"own AllowMultiple", "Sample", "Own", {usage, own_allow_multiple}, T::MultipleUse},
      {"own nested AllowMultiple", "Sample", "OwnNested", {usage, own_nested_allow_multiple}, T::SingleUse},
      {"version", "Windows.Foundation.Metadata", "VersionAttribute", {usage, allow_multiple}, T::VersionUsage},
      {"deprecated", "Windows.Foundation.Metadata", "DeprecatedAttribute", {usage}, T::DeprecatedUsage},
      {"version elsewhere", "Sample", "VersionAttribute", {usage}, T::SingleUse},
      {"System usage", "Sample", "Plain", {system_usage}, T::Untreated},
      {"usage class a TypeDef", "Sample", "Local", {usage_of_def}, T::Untreated},
  };
  std::vector<uint32_t> first_rows;
  for (const Case& c : cases) {
    const uint32_t type_def = builder.TypeDef(c.namespace_name, c.type_name, 0, 3);
    // Remembers the row of the usage attribute only. An AllowMultiple attribute that follows it
    // affects the treatment but is not itself examined.
    first_rows.push_back(0);
    for (size_t k = 0; k < c.constructors.size(); ++k) {
      const uint32_t row = builder.CustomAttribute(HasCustomAttribute(kTypeDefTag, type_def), c.constructors[k], value);
      if (k == 0) first_rows.back() = row;
    }
  }
  // The same usage applied to the assembly is no type's usage. Stored last,
  // out of Parent order, so the reader sorts the attributes.
  const uint32_t on_assembly = builder.CustomAttribute(HasCustomAttribute(kAssemblyTag, 1), usage, value);
  const BuiltMetadata metadata = builder.Build();
  const auto reader = Read(metadata);

  // Checks one row along both paths: the calculation on its own, and the value that the
  // CustomAttribute gives, which has to agree with it.
  const auto expect_value = [&](int32_t row, T treatment) {
    EXPECT_EQ(WindowsRuntimeProjection(*reader).CalculateCustomAttributeValueTreatment(row), treatment);
    const CustomAttribute attribute = reader->GetCustomAttribute(CustomAttributeHandle::FromRowId(row));
    // The attribute's own treatment is 1 even where the value treatment is Untreated. It does not
    // tell whether the value will change; that is decided separately for the value.
    EXPECT_EQ(attribute.Treatment(), 1);
    const std::vector<uint8_t> bytes = reader->GetBlobBytes(attribute.Value());
    if (treatment == T::Untreated) {
      EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 0, 0, 2, 0, 0, 0, 0}));
    } else {
      // The stored value is the same for each case, so the class target 0x04 is always present.
      // Version and deprecated usage add 0xA0, the constructor (0x20) and property (0x80) targets.
      const uint16_t targets = treatment == T::VersionUsage || treatment == T::DeprecatedUsage ? 0x04 | 0xA0 : 0x04;
      EXPECT_EQ(bytes, AttributeUsageBytes(targets, treatment != T::SingleUse));
    }
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    expect_value(static_cast<int32_t>(first_rows[i]), cases[i].treatment);
  }
  SCOPED_TRACE("on the assembly");
  expect_value(static_cast<int32_t>(on_assembly), T::Untreated);
}

}  // namespace
}  // namespace tarvel::testing
