// The attribute walk and framework name over metadata made by the test
// builder: which TargetFrameworkAttribute counts, and what passes it by.

#include "inspect/Inspection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <span>

#include "base/Exceptions.h"
#include "reader/metadata/MetadataReader.h"
#include "reader/pe/Stream.h"
#include "support/ImageBuilder.h"
#include "support/MetadataBuilder.h"
#include "support/MetadataTables.h"

namespace tarvel {
namespace {

using namespace ::tarvel::testing::tables;

using testing::BuiltMetadata;
using testing::MetadataBuilder;

constexpr uint32_t kMethodDefConstructor = 1 << 3 | 2;  // CustomAttributeType: MethodDef row 1

std::vector<uint8_t> FrameworkBlob(std::string_view framework, std::string_view display_name) {
  std::vector<uint8_t> blob{0x01, 0x00, static_cast<uint8_t>(framework.size())};
  blob.insert(blob.end(), framework.begin(), framework.end());
  blob.insert(blob.end(), {0x01, 0x00, 0x54, 0x0E, 20});
  const std::string_view property = "FrameworkDisplayName";
  blob.insert(blob.end(), property.begin(), property.end());
  blob.push_back(static_cast<uint8_t>(display_name.size()));
  blob.insert(blob.end(), display_name.begin(), display_name.end());
  return blob;
}

// An assembly whose type references are, in row order: the attribute type
// in its usual namespace, one of the same name elsewhere, and another type.
// MemberRef rows 1-3 are their constructors, row 4 one of a generic
// instantiation (TypeSpec parent). TypeDef 2 defines an attribute of the same
// name in the module itself, with MethodDef 1 as its constructor.
class AttributeWalk {
 public:
  AttributeWalk() {
    const auto name = static_cast<uint32_t>(builder_.AddString("TargetFrameworkAttribute"));
    const auto usual = static_cast<uint32_t>(builder_.AddString("System.Runtime.Versioning"));
    const auto elsewhere = static_cast<uint32_t>(builder_.AddString("Somewhere.Else"));
    const auto other = static_cast<uint32_t>(builder_.AddString("ObsoleteAttribute"));
    builder_.Rows(kTypeRef, {{0, name, usual}, {0, name, elsewhere}, {0, other, usual}})
        .Rows(kTypeDef, {{0, 0, 0, 0, 1, 1}, {0, name, elsewhere, 0, 1, 1}})
        .Rows(kMethodDef, {{0, 0, 0, 0, 0, 1}})
        .Rows(kTypeSpec, {{0}})
        .Rows(kMemberRef, {{MemberRefParent(kParentTypeRef, 1), 0, 0},
                           {MemberRefParent(kParentTypeRef, 2), 0, 0},
                           {MemberRefParent(kParentTypeRef, 3), 0, 0},
                           {1 << 3 | 4, 0, 0}})
        .Rows(kAssembly, {{0, 1, 2, 3, 4, 0, 0, 0, 0}});
  }

  uint32_t Blob(const std::vector<uint8_t>& bytes) { return static_cast<uint32_t>(builder_.AddBlob(bytes)); }

  // CustomAttribute rows: parent, constructor, value.
  std::u16string Framework(std::vector<std::vector<uint32_t>> attributes) {
    builder_.Rows(kCustomAttribute, std::move(attributes));
    metadata_ = builder_.Build();
    reader_ = std::make_unique<MetadataReader>(metadata_.data(), metadata_.size(), MetadataReaderOptions::ProjectWinRT);
    return GetTargetFramework(*reader_, cache_);
  }

  MetadataBuilder& Builder() { return builder_; }

 private:
  MetadataBuilder builder_;
  BuiltMetadata metadata_;
  std::unique_ptr<MetadataReader> reader_;
  FrameworkCache cache_;
};

uint32_t OnAssembly() { return HasCustomAttribute(kAssemblyTag, 1); }
uint32_t OnType(uint32_t row) { return HasCustomAttribute(kTypeDefTag, row); }
uint32_t MemberRef(uint32_t row) { return ConstructorMemberRef(row); }

TEST(InspectionTest, PassesOverWhatIsNotATypeReferenceOfThatName) {
  AttributeWalk walk;
  const uint32_t own = walk.Blob(FrameworkBlob(".NETCoreApp,Version=v1.0", ""));
  const uint32_t generic = walk.Blob(FrameworkBlob(".NETCoreApp,Version=v2.0", ""));
  const uint32_t obsolete = walk.Blob(FrameworkBlob(".NETCoreApp,Version=v3.0", ""));
  const uint32_t wanted = walk.Blob(FrameworkBlob(".NETFramework,Version=v4.7.2", ".NET Framework 4.7.2"));
  EXPECT_EQ(walk.Framework({{OnAssembly(), kMethodDefConstructor, own},
                            {OnAssembly(), MemberRef(4), generic},
                            {OnAssembly(), MemberRef(3), obsolete},
                            {OnAssembly(), MemberRef(1), wanted}}),
            u".NET Framework 4.7.2");
}

TEST(InspectionTest, OnlyTheSimpleNameCountsAndTheReadersOrderDecides) {
  AttributeWalk walk;
  const uint32_t on_assembly = walk.Blob(FrameworkBlob(".NETStandard,Version=v2.0", ""));
  const uint32_t on_type = walk.Blob(FrameworkBlob(".NETCoreApp,Version=v8.0", ".NET 8.0"));
  // TypeDef 1 sorts before the Assembly row, so its attribute of the same
  // simple name from another namespace is met first, although stored last.
  EXPECT_EQ(walk.Framework({{OnAssembly(), MemberRef(1), on_assembly}, {OnType(1), MemberRef(2), on_type}}),
            u".NET Core 8.0");
}

TEST(InspectionTest, UnknownWithoutAUsableValue) {
  struct Case {
    const char* name;
    std::vector<uint8_t> value;  // empty: no attribute at all
    bool attribute;
  };
  const Case kCases[] = {
      {"no attribute", {}, false},
      {"empty value", {}, true},
      {"Silverlight", FrameworkBlob("Silverlight,Version=v5.0", ""), true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    AttributeWalk walk;
    const uint32_t value = walk.Blob(c.value);
    std::vector<std::vector<uint32_t>> rows;
    if (c.attribute) rows.push_back({OnAssembly(), MemberRef(1), c.value.empty() ? 0 : value});
    EXPECT_EQ(walk.Framework(rows), u"Unknown");
  }
}

// A malformed table or heap met during the walk is a malformed image: it is
// not answered per attribute, unlike a constructor of the wrong kind.
TEST(InspectionTest, MalformedReadsDuringTheWalkAreNotPassedOver) {
  AttributeWalk walk;
  const uint32_t value = walk.Blob(FrameworkBlob(".NETCoreApp,Version=v8.0", ""));
  EXPECT_THROW(walk.Framework({{OnAssembly(), MemberRef(9), value}}), BadImageFormatException);

  AttributeWalk bad_value;
  EXPECT_THROW(bad_value.Framework({{OnAssembly(), MemberRef(1), 0x7FFF}}), BadImageFormatException);
}

// The walk reads rows up to the first match only: a damaged row behind it is
// never read, one before it ends the inspection. A constructor passed over
// once is passed over again without changing what follows.
TEST(InspectionTest, TheWalkStopsAtTheFirstMatch) {
  constexpr uint32_t kInvalidConstructor = 1 << 3 | 0;  // tag 0 names no table
  const std::vector<uint8_t> framework = FrameworkBlob(".NETCoreApp,Version=v6.0", "");

  AttributeWalk match_first;
  const uint32_t value = match_first.Blob(framework);
  EXPECT_EQ(match_first.Framework({{OnAssembly(), MemberRef(3), value},
                                   {OnAssembly(), MemberRef(3), value},
                                   {OnAssembly(), MemberRef(1), value},
                                   {OnAssembly(), kInvalidConstructor, value}}),
            u".NET Core 6.0");

  AttributeWalk damage_first;
  const uint32_t same = damage_first.Blob(framework);
  EXPECT_THROW(damage_first.Framework({{OnAssembly(), kInvalidConstructor, same}, {OnAssembly(), MemberRef(1), same}}),
               BadImageFormatException);
}

// A memory stream whose source "changed" (as a file cut or written while
// read would have) and whose reads past the first two bytes fail as asked.
class ChangingStream final : public Stream {
 public:
  enum class Failure { kNone, kMalformed, kOutOfMemory };
  ChangingStream(std::vector<uint8_t> bytes, bool changed, Failure failure)
      : bytes_(std::move(bytes)), changed_(changed), failure_(failure) {}

  bool CanRead() const override { return true; }
  bool CanSeek() const override { return true; }
  int64_t Length() const override { return static_cast<int64_t>(bytes_.size()); }
  int64_t Position() const override { return position_; }
  int64_t Seek(int64_t offset, SeekOrigin origin) override {
    position_ = (origin == SeekOrigin::kBegin ? 0 : origin == SeekOrigin::kCurrent ? position_ : Length()) + offset;
    return position_;
  }
  int32_t Read(std::span<uint8_t> destination) override {
    if (++reads_ > 2) {
      if (failure_ == Failure::kMalformed) throw BadImageFormatException("Unknown file format.");
      if (failure_ == Failure::kOutOfMemory) throw std::bad_alloc();
    }
    const int64_t available = std::max<int64_t>(0, Length() - position_);
    const auto count = static_cast<int32_t>(std::min<int64_t>(available, static_cast<int64_t>(destination.size())));
    std::memcpy(destination.data(), bytes_.data() + position_, static_cast<size_t>(count));
    position_ += count;
    return count;
  }
  void Dispose() noexcept override {}
  bool SourceChanged() const override { return changed_; }

 private:
  std::vector<uint8_t> bytes_;
  bool changed_;
  Failure failure_;
  int64_t position_ = 0;
  int reads_ = 0;
};

// On every way out past the first two bytes a changed source wins: the
// outcome, a file's own fault and a failure that is no Exception (out of
// memory) all give IOException "Unexpected stream end."; with the source
// unchanged each keeps its own way out.
TEST(InspectionTest, AChangedSourceWinsOnEveryWayOut) {
  using Failure = ChangingStream::Failure;
  struct Case {
    const char* name;
    bool changed;
    Failure failure;
    const char* expected;  // the kind of failure raised, or "malformed" / "not an assembly"
  };
  const Case kCases[] = {
      {"changed, no failure", true, Failure::kNone, "IOException: Unexpected stream end."},
      {"changed, malformed", true, Failure::kMalformed, "IOException: Unexpected stream end."},
      {"changed, out of memory", true, Failure::kOutOfMemory, "IOException: Unexpected stream end."},
      {"unchanged, no failure", false, Failure::kNone, "not an assembly"},
      {"unchanged, malformed", false, Failure::kMalformed, "malformed: Unknown file format."},
      {"unchanged, out of memory", false, Failure::kOutOfMemory, "std::bad_alloc"},
  };
  // A native image: no metadata, so untouched it is no assembly.
  const std::vector<uint8_t> image = testing::ImageBuilder().Native().Build().bytes;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    ChangingStream stream(image, c.changed, c.failure);
    FrameworkCache cache;
    std::string text = "left over";
    std::string outcome;
    try {
      const InspectionOutcome::Kind kind = InspectImage(stream, cache, text);
      outcome = kind == InspectionOutcome::Kind::kMalformed  ? "malformed: " + text
                : kind == InspectionOutcome::Kind::kAssembly ? "assembly: " + text
                                                             : "not an assembly";
    } catch (const Exception& failure) {
      outcome = std::string(failure.KindName()) + ": " + failure.Message();
      EXPECT_TRUE(text.empty()) << "nothing of the readers' kept";
    } catch (const std::bad_alloc&) {
      outcome = "std::bad_alloc";
    }
    EXPECT_EQ(outcome, c.expected);
  }
}

}  // namespace
}  // namespace tarvel
