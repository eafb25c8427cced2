// The JSON lines of tarvel-info for built images, field by field, and the
// structured answers behind them.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "info/JsonLines.h"
#include "inspect/AssemblyDescription.h"
#include "support/ImageBuilder.h"
#include "support/MetadataBuilder.h"
#include "support/MetadataTables.h"
#include "support/Sha1.h"

namespace tarvel {
namespace {

using namespace ::tarvel::testing::tables;
using testing::ImageBuilder;
using testing::MetadataBuilder;
using Json = nlohmann::json;

// The ECMA standard public key (ECMA-335 II.6.2.1.3) and its well-known token.
const std::vector<uint8_t> kEcmaKey{0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0};
// The token as lowercase hex, high digit of each byte first, the form in which the expected JSON
// lines below also carry it.
constexpr std::string_view kEcmaToken = "b77a5c561934e089";

// Encodes a custom attribute value with one string argument: the prolog 0x0001 in little-endian
// order, the length, the text's bytes and a two-byte count of named arguments. The length is
// written as a single byte, which the compressed form allows only up to 127, so a longer text
// would need another encoding. ".NETCoreApp,Version=v8.0" has 24 characters and gives 2 + 1 + 24 +
// 2 = 29 bytes.
std::vector<uint8_t> SerString(std::string_view text) {
  std::vector<uint8_t> value{0x01, 0x00, static_cast<uint8_t>(text.size())};
  for (const char c : text) value.push_back(static_cast<uint8_t>(c));
  value.push_back(0x00);  // no named arguments
  value.push_back(0x00);
  return value;
}

// An assembly "Lib" 1.2.3.4, culture "de", flags PublicKey, with the ECMA
// key, a TargetFrameworkAttribute and two references: one by token with a
// culture, one by full key.
MetadataBuilder RichAssembly() {
  // The heap offsets returned by AddString and AddBlob go straight into the row cells below, so
  // every text and blob is added before the rows that refer to it.
  MetadataBuilder builder;
  const auto module_name = static_cast<uint32_t>(builder.AddString("Lib.dll"));
  const auto name = static_cast<uint32_t>(builder.AddString("Lib"));
  const auto culture = static_cast<uint32_t>(builder.AddString("de"));
  const auto attribute = static_cast<uint32_t>(builder.AddString("TargetFrameworkAttribute"));
  const auto space = static_cast<uint32_t>(builder.AddString("System.Runtime.Versioning"));
  const auto ref_a = static_cast<uint32_t>(builder.AddString("System.Runtime"));
  const auto ref_b = static_cast<uint32_t>(builder.AddString("Other"));
  const auto ref_culture = static_cast<uint32_t>(builder.AddString("fr-CA"));
  // Stored once and used twice: as the assembly's own key and as the full key of the second
  // reference.
  const auto key = static_cast<uint32_t>(builder.AddBlob(kEcmaKey));
  // A token is stored in the order it is printed, so these bytes come out as "b03f5f7f11d50a3a"
  // with no hashing or reversing.
  const auto token = static_cast<uint32_t>(builder.AddBlob({0xb0, 0x3f, 0x5f, 0x7f, 0x11, 0xd5, 0x0a, 0x3a}));
  const auto framework = static_cast<uint32_t>(builder.AddBlob(SerString(".NETCoreApp,Version=v8.0")));
  // Row numbers count from 1. The framework is reached through a chain: the CustomAttribute row
  // belongs to assembly row 1 and names MemberRef 1 as its constructor, whose parent is TypeRef 1,
  // which holds the attribute's name and namespace. Breaking any link would detach the value from
  // the assembly. In the Assembly row, cells 6, 7 and 8 are key, name and culture; in AssemblyRef,
  // cells 5, 6 and 7 are key or token, name and culture. The tests patch cells by these numbers.
  builder.Rows(kModule, {{0, module_name, 0, 0, 0}})
      .Rows(kAssembly, {{0x8004, 1, 2, 3, 4, 0x1, key, name, culture}})
      .Rows(kAssemblyRef, {{8, 0, 0, 0, 0, token, ref_a, 0, 0}, {1, 0, 5, 6, 0x1, key, ref_b, ref_culture, 0}})
      .Rows(kTypeRef, {{0, attribute, space}})
      .Rows(kMemberRef, {{MemberRefParent(kParentTypeRef, 1), 0, 0}})
      .Rows(kCustomAttribute, {{HasCustomAttribute(kAssemblyTag, 1), ConstructorMemberRef(1), framework}});
  return builder;
}

// Runs the bytes through DescribeImage and DescriptionLine and hands back the parsed object. The
// line ending is checked first, because parsing discards it; text that is not valid JSON makes
// parse throw and fails the test.
Json LineFor(std::string_view path, const std::vector<uint8_t>& bytes) {
  FrameworkCache cache;
  const std::string line = info::DescriptionLine(path, DescribeImage(bytes, cache));
  // The first LF must also be the last character, so a raw line break inside a value fails here.
  EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line, ended by LF";
  return Json::parse(line);
}

TEST(InfoLinesTest, BuiltImagesFieldByField) {
  // The flags are patched in the finished image, 16 bytes into its CLI header. They add up to 1 +
  // 2 + 8 + 131072 = 131083, the clr_flags value its row expects.
  testing::TestImage flagged = ImageBuilder().Pe32Plus().Metadata(RichAssembly().Build().bytes).Build();
  // IL only, strong-name signed, 32-bit preferred (and required).
  flagged.PatchUInt32(flagged.cor_header_offset + 16, 0x1 | 0x2 | 0x8 | 0x20000);
  // A Module row and no Assembly row: this is what makes the image a module rather than an
  // assembly.
  MetadataBuilder module;
  module.Rows(kModule, {{0, static_cast<uint32_t>(module.AddString("Part.netmodule")), 0, 0, 0}});
  // Despite its name this image keeps its full length; only the first byte of the metadata
  // signature is overwritten.
  testing::TestImage cut = ImageBuilder().Metadata(RichAssembly().Build().bytes).Build();
  cut.PatchBytes(cut.metadata_offset, std::vector<uint8_t>{'X'});
  // The module name, the culture and a reference's name past the #Strings
  // heap, the key past the #Blob heap: the tool's line reads none of them,
  // so the file stays an assembly with that line's framework and version,
  // and each field that could not be read is null.
  testing::BuiltMetadata past_heaps = RichAssembly().Build();
  // The offset 0x7FFF (32767) lies far past the few short strings and blobs of this image. Each
  // cell is patched as two bytes, the width of an index into a heap this small.
  past_heaps.PatchUInt16(past_heaps.CellOffset(kModule, 1, 1), 0x7FFF);
  // Cell 6 is the key. The token is computed from it, so public_key and public_key_token both
  // become null, while the untouched name in cell 7 still reads "Lib".
  past_heaps.PatchUInt16(past_heaps.CellOffset(kAssembly, 1, 6), 0x7FFF);
  past_heaps.PatchUInt16(past_heaps.CellOffset(kAssembly, 1, 8), 0x7FFF);
  // Only the second reference is damaged, yet the whole list is expected as null, not a list
  // holding the sound first one.
  past_heaps.PatchUInt16(past_heaps.CellOffset(kAssemblyRef, 2, 6), 0x7FFF);

  // The expected text is parsed before it is compared, so its line breaks, indentation and key
  // order don't matter.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* expected;
  };
  // The rows also fix which keys a kind has. A module has no assembly fields, a native image stops
  // after the PE header's fields, and a malformed image has only its message. A surplus key fails
  // the comparison just as a missing one does.
  const Case kCases[] = {
      {"assembly", ImageBuilder().Metadata(RichAssembly().Build().bytes).Build().bytes,
       R"({"path":"p","kind":"assembly","format":"PE32","machine":332,"subsystem":3,"dll":true,
           "runtime_version":"2.5","clr_flags":1,"il_only":true,"requires_32bit":false,"prefers_32bit":false,
           "strong_name_signed":false,"native_entry_point":false,"metadata_version":"v4.0.30319",
           "module_name":"Lib.dll","name":"Lib","version":"1.2.3.4","culture":"de","flags":1,
           "public_key":"00000000000000000400000000000000","public_key_token":"b77a5c561934e089",
           "target_framework_attribute":".NETCoreApp,Version=v8.0","framework":".NET Core 8.0",
           "references":[
             {"name":"System.Runtime","version":"8.0.0.0","culture":"","flags":0,
              "public_key_or_token":"b03f5f7f11d50a3a"},
             {"name":"Other","version":"1.0.5.6","culture":"fr-CA","flags":1,
              "public_key_or_token":"00000000000000000400000000000000"}]})"},
      {"PE32+ with CLI flags", flagged.bytes,
       R"({"path":"p","kind":"assembly","format":"PE32+","machine":34404,"subsystem":3,"dll":true,
           "runtime_version":"2.5","clr_flags":131083,"il_only":true,"requires_32bit":true,"prefers_32bit":true,
           "strong_name_signed":true,"native_entry_point":false,"metadata_version":"v4.0.30319",
           "module_name":"Lib.dll","name":"Lib","version":"1.2.3.4","culture":"de","flags":1,
           "public_key":"00000000000000000400000000000000","public_key_token":"b77a5c561934e089",
           "target_framework_attribute":".NETCoreApp,Version=v8.0","framework":".NET Core 8.0",
           "references":[
             {"name":"System.Runtime","version":"8.0.0.0","culture":"","flags":0,
              "public_key_or_token":"b03f5f7f11d50a3a"},
             {"name":"Other","version":"1.0.5.6","culture":"fr-CA","flags":1,
              "public_key_or_token":"00000000000000000400000000000000"}]})"},
      {"fields past their heaps", ImageBuilder().Metadata(past_heaps.bytes).Build().bytes,
       R"({"path":"p","kind":"assembly","format":"PE32","machine":332,"subsystem":3,"dll":true,
           "runtime_version":"2.5","clr_flags":1,"il_only":true,"requires_32bit":false,"prefers_32bit":false,
           "strong_name_signed":false,"native_entry_point":false,"metadata_version":"v4.0.30319",
           "module_name":null,"name":"Lib","version":"1.2.3.4","culture":null,"flags":1,
           "public_key":null,"public_key_token":null,
           "target_framework_attribute":".NETCoreApp,Version=v8.0","framework":".NET Core 8.0",
           "references":null})"},
      {"module", ImageBuilder().Metadata(module.Build().bytes).Build().bytes,
       R"({"path":"p","kind":"module","format":"PE32","machine":332,"subsystem":3,"dll":true,
           "runtime_version":"2.5","clr_flags":1,"il_only":true,"requires_32bit":false,"prefers_32bit":false,
           "strong_name_signed":false,"native_entry_point":false,"metadata_version":"v4.0.30319",
           "module_name":"Part.netmodule"})"},
      {"native image", ImageBuilder().Native().Build().bytes,
       R"({"path":"p","kind":"native","format":"PE32","machine":332,"subsystem":3,"dll":true})"},
      {"malformed image", cut.bytes, R"({"path":"p","kind":"malformed","message":"Invalid COR20 header signature."})"},
      {"MZ alone",
       {'M', 'Z'},
       R"({"path":"p","kind":"malformed","message":"Image is either too small or contains an invalid byte offset or count."})"},
      {"not an image", {'E', 'L', 'F'}, R"({"path":"p","kind":"not-an-image"})"},
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.name);
    const Json actual = LineFor("p", row.bytes);
    const Json expected = Json::parse(row.expected);
    // The diff is a JSON patch that would turn the actual object into the expected one, so the
    // values it prints are the expected ones.
    EXPECT_EQ(actual, expected) << "diff: " << Json::diff(actual, expected).dump();
  }
}

TEST(InfoLinesTest, PublicKeyTokenIsTheReversedTailOfTheKeysSha1) {
  const std::array<uint8_t, 8> ecma = PublicKeyToken(kEcmaKey);
  std::string hex;
  // The one-character string makes the + a concatenation; adding two plain chars would give an
  // integer. The byte 0xB7 becomes "b7".
  for (const uint8_t byte : ecma) hex += std::string(1, "0123456789abcdef"[byte >> 4]) + "0123456789abcdef"[byte & 0xF];
  EXPECT_EQ(hex, kEcmaToken);
  // A longer key, against the tests' own SHA-1.
  std::vector<uint8_t> key(160);
  // The bytes run 3, 10, 17 and so on, wrapping from 255 at index 36 to 6 at index 37. At 160
  // bytes the key spans several 64-byte SHA-1 blocks, whereas the 16-byte ECMA key fits in one.
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i * 7 + 3);
  const std::array<uint8_t, 20> digest = testing::Sha1(key);
  const std::array<uint8_t, 8> token = PublicKeyToken(key);
  // token[0] must equal digest[19], and token[7] must equal digest[12].
  for (size_t i = 0; i < token.size(); ++i) EXPECT_EQ(token[i], digest[19 - i]) << i;
}

// A valid UTF-8 path is given as it stands, with no "path_hex". Otherwise each ill-formed byte in
// these rows becomes one U+FFFD, and the hex covers the entire path, good bytes included: a, 0xFF,
// b gives "61ff62".
TEST(InfoLinesTest, PathsAreValidJsonWithTheirBytesKeptInHex) {
  struct Case {
    const char* name;
    std::string path;
    std::string shown;  // the "path" field
    const char* hex;    // the "path_hex" field, or nullptr for none
  };
  // Where a "b" follows a hex escape the literal is split in two, since the compiler would
  // otherwise read that "b" as another digit of the escape.
  const Case kCases[] = {
      {"plain", "a/b.dll", "a/b.dll", nullptr},
      {"control characters", "a\x01\n\x7f\tb.dll", "a\x01\n\x7f\tb.dll", nullptr},
      {"valid multi-byte", "d\xC3\xA9j\xE2\x82\xAC\xF0\x9F\x98\x80", "d\xC3\xA9j\xE2\x82\xAC\xF0\x9F\x98\x80", nullptr},
      {"lone byte",
       "a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b",
       "61ff62"},
      {"overlong slash", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", "c0af"},
      {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "eda080"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "f4908080"},
      {"cut sequence", "x\xE2\x82", "x\xEF\xBF\xBD\xEF\xBF\xBD", "78e282"},
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.name);
    // Both writers are held to the same path rules, whether the line reports a failure or a
    // description.
    for (const std::string& line :
         {info::ErrorLine(row.path, IOException("x")), info::DescriptionLine(row.path, AssemblyDescription{})}) {
      ASSERT_EQ(line.back(), '\n');
      EXPECT_EQ(line.find('\n'), line.size() - 1) << "a control character breaks no line";
      // The parser rejects raw ill-formed UTF-8, so a path byte copied through without replacement
      // would already fail here.
      const Json object = Json::parse(line);
      EXPECT_EQ(object.at("path").get<std::string>(), row.shown);
      // For a valid path the key must be absent altogether, not present and empty.
      if (row.hex == nullptr) {
        EXPECT_FALSE(object.contains("path_hex"));
      } else {
        EXPECT_EQ(object.at("path_hex").get<std::string>(), row.hex);
      }
    }
  }
}

// The line of a path that could not be read names the failure's own kind
// (not the kind it was caught as) and its message, escaped as any text.
TEST(InfoLinesTest, ErrorLineGivesTheFailuresKindAndMessage) {
  const FileNotFoundException not_found("No such file.");
  const IOException cut_short("Unexpected stream end.");
  const UnauthorizedAccessException quoted("Access to the path \"/x\" is denied.");
  struct Case {
    // A reference, so that a row doesn't hold a copy cut down to the base class. The failures
    // declared above must therefore outlive the table.
    const Exception& failure;
    const char* line;
  };
  const Case kCases[] = {
      {not_found, "{\"path\":\"a.dll\",\"error\":\"FileNotFoundException: No such file.\"}\n"},
      {cut_short, "{\"path\":\"a.dll\",\"error\":\"IOException: Unexpected stream end.\"}\n"},
      {quoted,
       "{\"path\":\"a.dll\",\"error\":\"UnauthorizedAccessException: Access to the path \\\"/x\\\" is denied.\"}\n"},
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.line);
    // Compared as exact text rather than as parsed JSON, which also pins the key order, the
    // spacing, the escaped quotes and the closing LF.
    EXPECT_EQ(info::ErrorLine("a.dll", row.failure), row.line);
  }
}

// "stored" is what goes into the #Strings heap, and "read" is the field after JSON parsing, so a
// quote or control character must survive escaping unchanged while an ill-formed byte comes back
// as U+FFFD.
TEST(InfoLinesTest, MetadataTextIsEscapedAndIllFormedUtf8Replaced) {
  struct Case {
    const char* name;
    std::string stored;
    std::string read;
  };
  const Case kCases[] = {
      {"ill-formed byte", "bad\xFFname", "bad\xEF\xBF\xBDname"},
      {"quote", "a\"b", "a\"b"},
      {"backslash", "a\\b", "a\\b"},
      {"control characters", "tab\there\x01", "tab\there\x01"},
      {"non-ASCII", "N\xC3\xBCrnberg", "N\xC3\xBCrnberg"},
  };
  for (const Case& row : kCases) {
    SCOPED_TRACE(row.name);
    MetadataBuilder builder;
    const auto name = static_cast<uint32_t>(builder.AddString(row.stored));
    // Name and culture share one heap offset, so a single stored string exercises both fields.
    builder.Rows(kAssembly, {{0x8004, 1, 0, 0, 0, 0, 0, name, name}});
    const Json object = LineFor("p", ImageBuilder().Metadata(builder.Build().bytes).Build().bytes);
    // Reading the field as a string throws if it is null, so a name marked unread would fail here
    // too.
    EXPECT_EQ(object.at("name").get<std::string>(), row.read);
    EXPECT_EQ(object.at("culture").get<std::string>(), row.read);
  }
}

}  // namespace
}  // namespace tarvel
