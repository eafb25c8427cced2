#include "inspect/TargetFramework.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/Text.h"
#include "reader/pe/Utf8Decoder.h"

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
    // Every resolved value is remembered by its bytes.
    EXPECT_EQ(cache.BytesCount(), 1u);
    // The UTF-8 form, first asked of a cache of its own.
    FrameworkCache text_cache;
    EXPECT_EQ(ResolveTargetFrameworkText(c.blob, text_cache), c.expected);
    EXPECT_EQ(text_cache.BytesCount(), 1u);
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
  EXPECT_EQ(cache.TextCount(), 0u);
  EXPECT_EQ(cache.BytesCount(), 0u);
  EXPECT_EQ(cache.FindByBytes({}), nullptr);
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
  const FrameworkCache::Name* stored = cache.FindByBytes(blob);
  ASSERT_NE(stored, nullptr);
  EXPECT_EQ(stored->text.data(), first.data());
  EXPECT_EQ(stored->name, u".NET Framework 4.5");
  // Both forms share the stored answer, whichever asked first.
  EXPECT_EQ(Utf16ToUtf8(ResolveTargetFramework(blob, cache)), first);
  EXPECT_EQ(cache.TextCount(), 1u);
  EXPECT_EQ(cache.BytesCount(), 1u);
}

TEST(FrameworkCacheTest, NamesByBytesAreStoredInBothFormsAndOnlyAdded) {
  FrameworkCache cache;
  const std::u16string name = u"caf\u00E9 \U0001F600 " + std::u16string(1, char16_t{0xD800});
  const Bytes value = {'v', 'a', 'l', 'u', 'e'};
  const FrameworkCache::Name& added = cache.AddByBytes(value, name);
  const FrameworkCache::Name& again = cache.AddByBytes(value, u"second");
  EXPECT_EQ(&again, &added);
  const FrameworkCache::Name* found = cache.FindByBytes(value);
  ASSERT_EQ(found, &added);
  EXPECT_EQ(found->name, name);
  EXPECT_EQ(found->text, "caf\xC3\xA9 \xF0\x9F\x98\x80 \xED\xA0\x80");
  EXPECT_EQ(cache.FindByBytes(Bytes{'v', 'a', 'l', 'u'}), nullptr);
  EXPECT_EQ(cache.FindByBytes(Bytes{'v', 'a', 'l', 'u', 'e', 0}), nullptr);
  // The code units come back whole through the UTF-8 form, lone surrogate
  // included.
  EXPECT_EQ(Utf8ToUtf16(found->text), name);
  EXPECT_EQ(cache.BytesCount(), 1u);
  EXPECT_EQ(cache.TextCount(), 0u);
}

// Keys of bytes 0x80 and above (char is signed here) are found by the same
// bytes only.
TEST(FrameworkCacheTest, BytesKeysMatchByteForByte) {
  FrameworkCache cache;
  cache.AddByBytes(Bytes{0x01, 0x00, 'v', 0xC3, 0xA9, 0xFF}, u"high");
  ASSERT_NE(cache.FindByBytes(Bytes{0x01, 0x00, 'v', 0xC3, 0xA9, 0xFF}), nullptr);
  EXPECT_EQ(cache.FindByBytes(Bytes{0x01, 0x00, 'v', 0xC3, 0xA9, 0xFF})->text, "high");
  const Bytes kOthers[] = {
      {0x01, 0x00, 'v', 0xC3, 0xA9}, {0x01, 0x00, 'v', 0xC3, 0xA9, 0xFE}, {0x01, 'v', 0xC3, 0xA9, 0xFF}};
  for (const Bytes& other : kOthers) {
    SCOPED_TRACE(other.size());
    EXPECT_EQ(cache.FindByBytes(other), nullptr);
  }
  // Keys of one length that end alike hash alike: told apart by the
  // comparison.
  Bytes a_key(41, 't');
  Bytes b_key(41, 't');
  a_key[0] = 'a';
  b_key[0] = 'b';
  cache.AddByBytes(a_key, u"first");
  cache.AddByBytes(b_key, u"second");
  EXPECT_EQ(cache.FindByBytes(b_key)->text, "second");
  EXPECT_EQ(cache.FindByBytes(a_key)->name, u"first");
}

TEST(ResolveTargetFrameworkTest, SecondAnswerComesFromCache) {
  FrameworkCache cache;
  const Bytes blob = WithDisplayName(".NETCoreApp,Version=v8.0", ".NET 8.0");
  const std::string first = Resolve(blob, cache);
  EXPECT_EQ(Resolve(blob, cache), first);
  EXPECT_EQ(cache.TextCount(), 1u);
  EXPECT_EQ(cache.BytesCount(), 1u);

  // A stored name is returned as stored, without resolving again: by its
  // text for new bytes, by its bytes before its text.
  const Bytes other = WithDisplayName(".NETStandard,Version=v2.0", "");
  cache.AddByText(DecodeUtf8(other), u"stored");
  EXPECT_EQ(Resolve(other, cache), "stored");
  const Bytes third = WithDisplayName(".NETStandard,Version=v2.1", "");
  cache.AddByBytes(third, u"stored by bytes");
  cache.AddByText(DecodeUtf8(third), u"stored by text");
  EXPECT_EQ(Resolve(third, cache), "stored by bytes");
}

TEST(ResolveTargetFrameworkTest, ValuesWithTheSameCutTextShareTheirStoredAnswer) {
  // 0xFF and 0xFE are both ill-formed and both decode to one U+FFFD, so the
  // two blobs differ in bytes but not in text; the text is cut between its
  // last "v" and the U+0001 of the named arguments, so the text alone names
  // the framework, and its entry answers both.
  const Bytes first = WithDisplayName(".NETCoreApp,Version=v8.0", "x\xFF");
  const Bytes second = WithDisplayName(".NETCoreApp,Version=v8.0", "x\xFE");
  ASSERT_EQ(DecodeUtf8(first), DecodeUtf8(second));
  FrameworkCache cache;
  cache.AddByText(DecodeUtf8(first), u"stored");
  EXPECT_EQ(Resolve(first, cache), "stored");
  EXPECT_EQ(Resolve(second, cache), "stored");
  EXPECT_EQ(Resolve(first, cache), "stored");
  EXPECT_EQ(cache.TextCount(), 1u);
  EXPECT_EQ(cache.BytesCount(), 2u);
}

// A value whose text cannot be cut is named from its bytes, so two values
// with one text through an ill-formed byte may name different frameworks:
// each gets its own name, alone or after the other, and neither enters the
// map by text.
TEST(ResolveTargetFrameworkTest, NameFromTheBytesIsKeptByTheBytesAlone) {
  auto padded = [](uint8_t ill_formed) {
    Bytes value = {0x01, 0x00, ill_formed, 0x11};
    const std::string_view text = "abcC,Version=v8.0";
    value.insert(value.end(), text.begin(), text.end());
    value.resize(61, 'x');
    return value;
  };
  const Bytes core = padded(0x80);     // 0x80 0x11: a two-byte packed length of 17
  const Bytes unknown = padded(0xFF);  // the null-string marker: no string
  ASSERT_EQ(DecodeUtf8(core), DecodeUtf8(unknown));
  FrameworkCache alone_core;
  FrameworkCache alone_unknown;
  EXPECT_EQ(Resolve(core, alone_core), ".NET Core 8.0");
  EXPECT_EQ(Resolve(unknown, alone_unknown), "Unknown");
  FrameworkCache core_first;
  EXPECT_EQ(Resolve(core, core_first), ".NET Core 8.0");
  EXPECT_EQ(Resolve(unknown, core_first), "Unknown");
  FrameworkCache unknown_first;
  EXPECT_EQ(Resolve(unknown, unknown_first), "Unknown");
  EXPECT_EQ(Resolve(core, unknown_first), ".NET Core 8.0");
  EXPECT_EQ(unknown_first.TextCount(), 0u);
  EXPECT_EQ(unknown_first.BytesCount(), 2u);
}

TEST(FrameworkCacheTest, TextEntriesAreOnlyAdded) {
  FrameworkCache cache;
  cache.AddByText(u"text", u"first");
  cache.AddByText(u"text", u"second");
  ASSERT_NE(cache.FindByText(u"text"), nullptr);
  EXPECT_EQ(*cache.FindByText(u"text"), u"first");
  EXPECT_EQ(cache.FindByText(u"Text"), nullptr);  // case-sensitive
  EXPECT_EQ(cache.TextCount(), 1u);
}

// One cache shared by four threads, each resolving the same values in its
// own order: every answer is the one a cache of its own gives, and each
// value is stored once. Run under TSan for the data races.
TEST(FrameworkCacheTest, IsSafeToShareBetweenThreads) {
  std::vector<Bytes> values;
  std::vector<std::string> expected;
  for (int i = 0; i < 256; ++i) {
    const std::string version = ".NETCoreApp,Version=v" + std::to_string(i % 16) + ".0";
    values.push_back(i % 2 == 0 ? WithDisplayName(version, "n" + std::to_string(i))
                                : AttributeBlob(version + "x" + std::to_string(i)));
    FrameworkCache own;
    expected.push_back(Resolve(values.back(), own));
  }
  FrameworkCache shared;
  constexpr size_t kThreads = 4;
  std::vector<std::vector<std::string>> answers(kThreads, std::vector<std::string>(values.size()));
  {
    // All start at once, so that the first round's additions meet. (A
    // spin, not std::latch, whose wait hangs in the MinGW runtime.)
    std::atomic<size_t> ready{0};
    std::vector<std::jthread> threads;
    for (size_t t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        for (int round = 0; round < 20; ++round) {
          for (size_t k = 0; k < values.size(); ++k) {
            const size_t i = (k * (2 * t + 1) + static_cast<size_t>(round)) % values.size();
            answers[t][i] = std::string(ResolveTargetFrameworkText(values[i], shared));
          }
        }
      });
    }
  }
  for (size_t t = 0; t < kThreads; ++t) {
    SCOPED_TRACE(t);
    EXPECT_EQ(answers[t], expected);
  }
  EXPECT_EQ(shared.BytesCount(), values.size());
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
