#include "inspect/TargetFramework.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/Text.h"

#include "support/Corpus.h"

namespace tarvel {
namespace {

using Bytes = std::vector<uint8_t>;

void AppendPackedLength(Bytes& blob, size_t length) {
  if (length < 0x80) {
    blob.push_back(static_cast<uint8_t>(length));
  } else {
    blob.push_back(static_cast<uint8_t>(0x80 | (length >> 8)));
    blob.push_back(static_cast<uint8_t>(length & 0xFF));
  }
}

void AppendSerString(Bytes& blob, std::string_view utf8) {
  AppendPackedLength(blob, utf8.size());
  blob.insert(blob.end(), utf8.begin(), utf8.end());
}

struct NamedArgument {
  std::string_view name;
  std::string_view value;
};

// A TargetFrameworkAttribute value blob (ECMA-335 II.23.3): prolog, the
// framework string, NumNamed, then string properties.
Bytes AttributeBlob(std::string_view framework, std::vector<NamedArgument> named = {}) {
  Bytes blob = {0x01, 0x00};
  AppendSerString(blob, framework);
  blob.push_back(static_cast<uint8_t>(named.size()));
  blob.push_back(0x00);
  for (const NamedArgument& argument : named) {
    blob.push_back(0x54);  // PROPERTY
    blob.push_back(0x0E);  // ELEMENT_TYPE_STRING
    AppendSerString(blob, argument.name);
    AppendSerString(blob, argument.value);
  }
  return blob;
}

Bytes WithDisplayName(std::string_view framework, std::string_view display_name) {
  return AttributeBlob(framework, {{"FrameworkDisplayName", display_name}});
}

std::string Resolve(const Bytes& blob, FrameworkCache& cache) {
  return Utf16ToUtf8(ResolveTargetFramework(blob, cache));
}

struct ResolveCase {
  const char* label;
  Bytes blob;
  std::string expected;
};

void ExpectResolved(const std::vector<ResolveCase>& cases) {
  for (const ResolveCase& c : cases) {
    SCOPED_TRACE(c.label);
    FrameworkCache cache;
    EXPECT_EQ(Resolve(c.blob, cache), c.expected);
    // Every resolved value is remembered under its whole text.
    EXPECT_EQ(cache.Size(), 1u);
    // The UTF-8 form, first asked of a cache of its own.
    FrameworkCache text_cache;
    EXPECT_EQ(ResolveTargetFrameworkText(c.blob, text_cache), c.expected);
    EXPECT_EQ(text_cache.Size(), 1u);
  }
}

const std::string kLongPadding(130, 'x');

TEST(ResolveTargetFrameworkTest, CutsVersionBetweenLastVAndNumNamed) {
  ExpectResolved({
      {"core 8.0", WithDisplayName(".NETCoreApp,Version=v8.0", ".NET 8.0"), ".NET Core 8.0"},
      {"core 5.0", WithDisplayName(".NETCoreApp,Version=v5.0", "NET 5"), ".NET Core 5.0"},
      {"old core", WithDisplayName(".NETCore,Version=v4.5.1", "X"), ".NET Core 4.5.1"},
      {"framework", WithDisplayName(".NETFramework,Version=v4.7.2", ".NET Framework 4.7.2"), ".NET Framework 4.7.2"},
      {"client profile", WithDisplayName(".NETFramework,Version=v4.0,Profile=Client", "Client"),
       ".NET Framework 4.0,Profile=Client"},
      {"standard, empty display name", WithDisplayName(".NETStandard,Version=v2.0", ""), ".NET Standard 2.0"},
      {"portable", WithDisplayName(".NETPortable,Version=v4.5,Profile=Profile7", "P7"), "Unknown"},
      {"silverlight", WithDisplayName("Silverlight,Version=v5.0", "Silverlight 5"), "Unknown"},
      {"ends with v", WithDisplayName(".NETCoreApp,Version=v", ""), ".NET Core "},
      // A two-byte packed length moves the string one code unit on, so
      // position 7 holds its fourth character.
      {"long, fourth char C", WithDisplayName("abcC" + kLongPadding + ",Version=v3.1", "L"), ".NET Core 3.1"},
      {"long .NETCoreApp", WithDisplayName(".NETCoreApp" + kLongPadding + ",Version=v8.0", "L"), "Unknown"},
      // E2 82 is one maximal ill-formed subpart: one U+FFFD, so "S" lands at 7.
      {"ill-formed lead",
       WithDisplayName("\xE2\x82"
                       "abcStandard,Version=v1.6",
                       ""),
       ".NET Standard 1.6"},
      {"ill-formed in version", WithDisplayName(".NETCoreApp,Version=v8.0\xFF", ""), ".NET Core 8.0\xEF\xBF\xBD"},
  });
}

TEST(ResolveTargetFrameworkTest, UncuttableTextFallsBackToFixedStringArgument) {
  auto raw = [](std::initializer_list<uint8_t> head, std::string_view tail) {
    Bytes b(head);
    b.insert(b.end(), tail.begin(), tail.end());
    return b;
  };
  ExpectResolved({
      {"core, no named args", AttributeBlob(".NETCoreApp,Version=v1.0"), ".NET Core 1.0"},
      {"standard, no named args", AttributeBlob(".NETStandard,Version=v2.0"), ".NET Standard 2.0"},
      {"v in display name", WithDisplayName(".NETCoreApp,Version=v5.0", ".NET 5.0 Preview"), ".NET Core 5.0"},
      {"no v at all", AttributeBlob(".NETCoreApp"), ".NET Core "},
      {"long, no named args", AttributeBlob("abcF" + kLongPadding + ",Version=v4.8"), ".NET Framework 4.8"},
      {"ill-formed, no named args",
       AttributeBlob("\xE2\x82"
                     "abcStandard,Version=v1.6"),
       ".NET Standard 1.6"},
      {"string only, no NumNamed", raw({0x01, 0x00, 0x18}, ".NETCoreApp,Version=v1.0"), ".NET Core 1.0"},
      // Each of these would read "C" at position 7.
      {"bad prolog", raw({0x02, 0x00, 0x18}, std::string(".NETCoreApp,Version=v1.0\0\0", 26)), "Unknown"},
      {"null string", raw({0x01, 0x00, 0xFF}, std::string(".NETCoreApp,Version=v1.0\0\0", 26)), "Unknown"},
      {"length past the end", raw({0x01, 0x00, 0x30}, std::string(".NETCoreApp,Version=v1.0\0\0", 26)), "Unknown"},
      {"cut-off packed length", raw({0x01, 0x00, 0x80}, ""), "Unknown"},
      {"prolog only", Bytes{0x01, 0x00}, "Unknown"},
      {"one byte", Bytes{0x01}, "Unknown"},
      // The cut succeeds ([0, 2)) but the text has no position 7.
      {"01 00 01", Bytes{0x01, 0x00, 0x01}, "Unknown"},
  });
}

TEST(ResolveTargetFrameworkTest, AbsentOrEmptyValueIsUnknownAndNotCached) {
  FrameworkCache cache;
  EXPECT_EQ(Utf16ToUtf8(ResolveTargetFramework(std::nullopt, cache)), "Unknown");
  EXPECT_EQ(Utf16ToUtf8(ResolveTargetFramework(Bytes{}, cache)), "Unknown");
  EXPECT_EQ(ResolveTargetFrameworkText({}, cache), "Unknown");
  EXPECT_EQ(cache.Size(), 0u);
  EXPECT_EQ(cache.FindValue(""), nullptr);
  EXPECT_EQ(cache.FindValueText(""), nullptr);
}

TEST(ResolveTargetFrameworkTest, TextOfAValueMetBeforeIsTheStoredOne) {
  FrameworkCache cache;
  const Bytes blob = WithDisplayName(".NETFramework,Version=v4.5", ".NET Framework 4.5");
  const std::string_view first = ResolveTargetFrameworkText(blob, cache);
  EXPECT_EQ(first, ".NET Framework 4.5");
  // The same bytes elsewhere: answered with the cache's own text, not made
  // anew.
  const Bytes same = blob;
  const std::string_view second = ResolveTargetFrameworkText(same, cache);
  EXPECT_EQ(second.data(), first.data());
  EXPECT_EQ(second, first);
  const std::string key(blob.begin(), blob.end());
  ASSERT_NE(cache.FindValueText(key), nullptr);
  EXPECT_EQ(cache.FindValueText(key)->data(), first.data());
  ASSERT_NE(cache.FindValue(key), nullptr);
  EXPECT_EQ(*cache.FindValue(key), u".NET Framework 4.5");
  // Both forms share the stored answer, whichever asked first.
  EXPECT_EQ(Utf16ToUtf8(ResolveTargetFramework(blob, cache)), first);
  EXPECT_EQ(cache.Size(), 1u);
}

TEST(FrameworkCacheTest, ValueNamesAreStoredInBothFormsAndOnlyAdded) {
  FrameworkCache cache;
  const std::u16string name = u"caf\u00E9 \U0001F600 " + std::u16string(1, char16_t{0xD800});
  cache.AddValue("value", name);
  cache.AddValue("value", u"second");
  ASSERT_NE(cache.FindValue("value"), nullptr);
  EXPECT_EQ(*cache.FindValue("value"), name);
  ASSERT_NE(cache.FindValueText("value"), nullptr);
  EXPECT_EQ(*cache.FindValueText("value"), "caf\xC3\xA9 \xF0\x9F\x98\x80 \xED\xA0\x80");
  EXPECT_EQ(cache.FindValue("valu"), nullptr);
  EXPECT_EQ(cache.FindValueText(std::string_view("value\0", 6)), nullptr);
  // The code units come back whole through the UTF-8 form, lone surrogate
  // included.
  EXPECT_EQ(Utf8ToUtf16(*cache.FindValueText("value")), name);
}

// A key stored as chars is found by its bytes and back, bytes of 0x80 and
// above included (char is signed here), and only by the same bytes.
TEST(FrameworkCacheTest, ValueKeysMatchAsCharsAndAsBytes) {
  using namespace std::string_literals;
  FrameworkCache cache;
  cache.AddValue("\x01\x00v\xC3\xA9\xFF"s, u"high");
  const Bytes bytes = {0x01, 0x00, 'v', 0xC3, 0xA9, 0xFF};
  ASSERT_NE(cache.FindValueText(std::span<const uint8_t>(bytes)), nullptr);
  EXPECT_EQ(*cache.FindValueText(std::span<const uint8_t>(bytes)), "high");
  const Bytes kOthers[] = {
      {0x01, 0x00, 'v', 0xC3, 0xA9}, {0x01, 0x00, 'v', 0xC3, 0xA9, 0xFE}, {0x01, 'v', 0xC3, 0xA9, 0xFF}};
  for (const Bytes& other : kOthers) {
    SCOPED_TRACE(other.size());
    EXPECT_EQ(cache.FindValueText(std::span<const uint8_t>(other)), nullptr);
  }
  // Keys of one length that end alike hash alike: told apart by the
  // comparison.
  const std::string tail(40, 't');
  cache.AddValue("a" + tail, u"first");
  cache.AddValue("b" + tail, u"second");
  const Bytes b_key = [&] {
    Bytes key{'b'};
    key.insert(key.end(), tail.begin(), tail.end());
    return key;
  }();
  ASSERT_NE(cache.FindValueText(std::span<const uint8_t>(b_key)), nullptr);
  EXPECT_EQ(*cache.FindValueText(std::span<const uint8_t>(b_key)), "second");
  EXPECT_EQ(*cache.FindValue("a" + tail), u"first");
  // A value first resolved from its bytes is found by its chars.
  const Bytes blob = WithDisplayName(".NETFramework,Version=v4.8", ".NET Framework 4.8 \xC3\xA9");
  const std::string_view text = ResolveTargetFrameworkText(blob, cache);
  const std::string* by_chars = cache.FindValueText(std::string(blob.begin(), blob.end()));
  ASSERT_NE(by_chars, nullptr);
  EXPECT_EQ(by_chars->data(), text.data());
  EXPECT_EQ(*cache.FindValue(std::string(blob.begin(), blob.end())), Utf8ToUtf16(text));
}

TEST(ResolveTargetFrameworkTest, SecondAnswerComesFromCache) {
  FrameworkCache cache;
  const Bytes blob = WithDisplayName(".NETCoreApp,Version=v8.0", ".NET 8.0");
  const std::string first = Resolve(blob, cache);
  EXPECT_EQ(Resolve(blob, cache), first);
  EXPECT_EQ(cache.Size(), 1u);

  // A stored name is returned as stored, without resolving again.
  const Bytes other = AttributeBlob(".NETStandard,Version=v2.0");
  using namespace std::string_literals;
  const std::u16string other_text = u"\u0001\u0000\u0019.NETStandard,Version=v2.0\u0000\u0000"s;
  cache.Add(other_text, u"stored");
  EXPECT_EQ(Resolve(other, cache), "stored");
  EXPECT_EQ(cache.Size(), 2u);
}

TEST(ResolveTargetFrameworkTest, ValuesWithTheSameTextShareTheirStoredAnswer) {
  // 0xFF and 0xFE are both ill-formed and both decode to one U+FFFD, so the
  // two blobs differ in bytes but not in text: the text's entry answers both.
  Bytes first = AttributeBlob(".NETCoreApp,Version=v8.0");
  Bytes second = first;
  first.push_back(0xFF);
  second.push_back(0xFE);
  using namespace std::string_literals;
  FrameworkCache cache;
  cache.Add(u"\u0001\u0000\u0018.NETCoreApp,Version=v8.0\u0000\u0000\uFFFD"s, u"stored");
  EXPECT_EQ(Resolve(first, cache), "stored");
  EXPECT_EQ(Resolve(second, cache), "stored");
  EXPECT_EQ(Resolve(first, cache), "stored");
  EXPECT_EQ(cache.Size(), 1u);
}

TEST(FrameworkCacheTest, EntriesAreOnlyAdded) {
  FrameworkCache cache;
  cache.Add(u"text", u"first");
  cache.Add(u"text", u"second");
  ASSERT_NE(cache.Find(u"text"), nullptr);
  EXPECT_EQ(*cache.Find(u"text"), u"first");
  EXPECT_EQ(cache.Find(u"Text"), nullptr);  // case-sensitive
  EXPECT_EQ(cache.Size(), 1u);
}

// --- The real files: their recorded attribute values against the expected
// file-mode lines.

Bytes FromHex(std::string_view hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return bytes;
}

TEST(ResolveTargetFrameworkTest, MatchesExpectedOutputOfCorpus) {
  FrameworkCache cache;
  int checked = 0;
  for (const testing::CorpusRow& row : testing::ReadCorpus()) {
    if (row["tfa_blob_hex"].empty()) continue;
    SCOPED_TRACE(row["path"]);
    const std::string& expected_line = row["expected_output"];
    const size_t version_mark = expected_line.rfind(", v");
    ASSERT_NE(version_mark, std::string::npos);
    EXPECT_EQ(Resolve(FromHex(row["tfa_blob_hex"]), cache), expected_line.substr(0, version_mark));
    ++checked;
  }
  EXPECT_GE(checked, 10);
}

}  // namespace
}  // namespace tarvel
