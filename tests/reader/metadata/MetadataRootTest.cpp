/*
 * Builds metadata blocks with MetadataBuilder, damages or cuts them, and checks how MetadataReader
 * parses the root: signature, version field, stream headers and stream ranges. Failures are
 * compared as text, exception and message together, with "ok" standing for a construction that
 * threw nothing. Patches go through the header offsets that the built block records, where a
 * stream header holds its offset at +0, its size at +4 and its name at +8. Other tests read a
 * value back through the reader to show which of several streams it took.
 */
#include <gtest/gtest.h>

#include "reader/metadata/MetadataReader.h"
#include "reader/metadata/MetadataStringDecoder.h"
#include "reader/metadata/MetadataTestUtil.h"
#include "reader/pe/Utf8Decoder.h"

namespace tarvel::testing {
namespace {

// The length must not exceed the block's size, since the iterator arithmetic is unchecked.
std::vector<uint8_t> Truncated(const BuiltMetadata& metadata, int32_t length) {
  return {metadata.bytes.begin(), metadata.bytes.begin() + length};
}

// The reader is a temporary that ends inside the lambda, so only failures of the construction
// itself are reported, and the bytes need to live no longer than this call.
std::string FailureOfBytes(const std::vector<uint8_t>& bytes) {
  return FailureOf(
      [&] { MetadataReader(bytes.data(), static_cast<int32_t>(bytes.size()), MetadataReaderOptions::ProjectWinRT); });
}

TEST(MetadataRootTest, RootFailuresInOrder) {
  const BuiltMetadata valid = MetadataBuilder().Build();
  // The undamaged block must load first; otherwise a failure below could come from the builder's
  // output and not from the damage.
  ASSERT_EQ(ConstructionFailure(valid), "ok");
  // The version string starts at 16, behind its length at 12, so 15 bytes are one short of the
  // fixed part.
  EXPECT_EQ(FailureOfBytes(Truncated(valid, 15)), Bad("Metadata header too small."));

  struct Case {
    const char* name;
    std::function<void(BuiltMetadata&)> damage;
    std::string failure;
  };
  // Each entry damages one thing, and the message shows which test catches it. The version case
  // asks for size - 16 + 1 bytes where size - 16 are left. A length or size of 0xFFFFFFFF is -1 as
  // a signed number and is reported as a read out of bounds, not as missing space. Likewise the
  // 16-bit counts 0xFFFF and 0x8000 are negative and overflow, while a count of 0 leaves no table
  // stream to read.
  const Case kCases[] = {
      {"signature reversed", [](BuiltMetadata& m) { m.PatchUInt32(0, 0x4253424A); },
       Bad("Invalid COR20 header signature.")},
      {"version one past the end",
       [](BuiltMetadata& m) { m.PatchUInt32(12, static_cast<uint32_t>(m.size() - 16 + 1)); },
       Bad("Not enough space for version string.")},
      {"version length -1", [](BuiltMetadata& m) { m.PatchUInt32(12, 0xFFFFFFFF); }, Bad("Read out of bounds.")},
      {"stream count negative", [](BuiltMetadata& m) { m.PatchUInt16(m.stream_count_offset, 0xFFFF); },
       "OverflowException: Arithmetic operation resulted in an overflow."},
      {"stream count 0x8000", [](BuiltMetadata& m) { m.PatchUInt16(m.stream_count_offset, 0x8000); },
       "OverflowException: Arithmetic operation resulted in an overflow."},
      {"stream count 0", [](BuiltMetadata& m) { m.PatchUInt16(m.stream_count_offset, 0); },
       Bad("Metadata table header too small.")},
      {"#Strings past the end",
       [](BuiltMetadata& m) {
         // A size equal to the whole block cannot fit, because the stream starts behind the root.
         m.PatchUInt32(m.stream_header_offsets["#Strings"] + 4, static_cast<uint32_t>(m.size()));
       },
       Bad("Not enough space for String stream.")},
      {"#Strings size -1", [](BuiltMetadata& m) { m.PatchUInt32(m.stream_header_offsets["#Strings"] + 4, 0xFFFFFFFF); },
       Bad("Read out of bounds.")},
      {"#Blob past the end",
       [](BuiltMetadata& m) { m.PatchUInt32(m.stream_header_offsets["#Blob"], static_cast<uint32_t>(m.size())); },
       Bad("Not enough space for Blob stream.")},
      {"#US past the end",
       [](BuiltMetadata& m) { m.PatchUInt32(m.stream_header_offsets["#US"] + 4, static_cast<uint32_t>(m.size())); },
       Bad("Not enough space for Blob stream.")},
      {"#GUID past the end",
       [](BuiltMetadata& m) { m.PatchUInt32(m.stream_header_offsets["#GUID"] + 4, static_cast<uint32_t>(m.size())); },
       Bad("Not enough space for GUID stream.")},
      {"#~ past the end",
       [](BuiltMetadata& m) { m.PatchUInt32(m.stream_header_offsets["#~"] + 4, static_cast<uint32_t>(m.size())); },
       Bad("Not enough space for Metadata stream.")},
      {"#~ offset 0xFFFFFFFF", [](BuiltMetadata& m) { m.PatchUInt32(m.stream_header_offsets["#~"], 0xFFFFFFFF); },
       Bad("Not enough space for Metadata stream.")},
      {"unknown name past the end is skipped",
       [](BuiltMetadata& m) {
         // Overwriting the '#' turns "#GUID" into "gGUID", an unknown name, so the huge size
         // written next is never tested against the block.
         m.PatchByte(m.stream_header_offsets["#GUID"] + 8, 'g');
         m.PatchUInt32(m.stream_header_offsets["#GUID"] + 4, 0x7FFFFFFF);
       },
       "ok"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // Works on a fresh copy, so that damage from one case does not carry into the next.
    BuiltMetadata metadata = valid;
    c.damage(metadata);
    EXPECT_EQ(ConstructionFailure(metadata), c.failure);
  }
}

TEST(MetadataRootTest, StreamHeaderRoom) {
  // The last header is "#Blob"; cut the block right behind parts of it.
  const BuiltMetadata valid = MetadataBuilder().Build();
  // Start of the last header: 8 bytes of offset and size, then the name's 5 characters, its 0x00
  // and 2 bytes of filler, 16 bytes in all.
  const int32_t blob_header = valid.stream_header_offsets.at("#Blob");
  // Flags and count read past the end.
  EXPECT_EQ(FailureOfBytes(Truncated(valid, 16 + 12 + 1)), Bad("Read out of bounds."));
  struct Case {
    int32_t length;
    std::string failure;
  };
  // At +7 the offset and size fields are one byte short. The lengths +13, +14 and +16 cut at or
  // within the name field. Even a complete name is refused when nothing follows it, so +17 is the
  // first length at which the header is accepted.
  const Case kCases[] = {
      {blob_header + 7, Bad("Stream header too small.")},
      // "#Blob" without its 0x00, then at the 0x00 with no filler room.
      {blob_header + 8 + 5, Bad("Not enough space for stream header name.")},
      {blob_header + 8 + 6, Bad("Not enough space for stream header name.")},
      // Name and filler end exactly at the block's end.
      {blob_header + 8 + 8, Bad("Not enough space for stream header name.")},
      // One byte behind: the header reads, the stream data is then missing.
      {blob_header + 8 + 9, Bad("Not enough space for Metadata stream.")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.length);
    EXPECT_EQ(FailureOfBytes(Truncated(valid, c.length)), c.failure);
  }
}

TEST(MetadataRootTest, VersionField) {
  {
    MetadataBuilder builder;
    // 13 bytes, not a multiple of 4: Flags at 29, headers from 33.
    builder.VersionField({'v', '1', '.', '2', 0, 'x', 'y', 'z', 0, 0, 0, 0, 0});
    const BuiltMetadata metadata = builder.Build();
    // The field's length is taken as it stands, without rounding up: 16 + 13 = 29 for Flags, and 2
    // bytes further the count at 31.
    ASSERT_EQ(metadata.stream_count_offset, 31);
    // The text stops at the first 0x00; the "xyz" behind it is ignored.
    EXPECT_EQ(Read(metadata)->VersionString(), u"v1.2");
  }
  {
    MetadataBuilder builder;
    builder.VersionField({});
    // A field of length 0 is valid and gives an empty text.
    EXPECT_EQ(Read(builder.Build())->VersionString(), u"");
  }
  {
    MetadataBuilder builder;
    builder.VersionField({'a', 0xC3, 0xA9, 0xFF});  // no 0x00: the whole field
    // C3 A9 is one well-formed character, and the lone FF becomes the replacement character
    // instead of a failure.
    EXPECT_EQ(Read(builder.Build())->VersionString(), u"a\u00E9\uFFFD");
  }
}

// Metadata with the given version field and an mscorlib AssemblyRef, which
// the reader looks up for Windows Runtime metadata.
BuiltMetadata WithVersion(const std::string& version) {
  MetadataBuilder builder;
  // Copies by length, so a 0x00 inside the version reaches the field.
  builder.VersionField(std::vector<uint8_t>(version.begin(), version.end()));
  const int32_t mscorlib = builder.AddString("mscorlib");
  builder.Rows(0x23, {{4, 0, 0, 0, 0, 0, static_cast<uint32_t>(mscorlib), 0, 0}});
  return builder.Build();
}

TEST(MetadataRootTest, MetadataKind) {
  struct Case {
    std::string version;
    MetadataReaderOptions options;
    MetadataKind kind;
  };
  // The word alone gives WinRT, and "CLR" after it ManagedWinRT, but only with the ProjectWinRT
  // option. The match is case-sensitive and sees nothing behind a 0x00. That case needs the
  // explicit length 19 (4 + 1 + 14), as a plain literal would end at "v4.0".
  const Case kCases[] = {
      {"WindowsRuntime 1.4", MetadataReaderOptions::ProjectWinRT, MetadataKind::WinRT},
      {"WindowsRuntime 1.4", MetadataReaderOptions::None, MetadataKind::Cli},
      {"WindowsRuntime 1.4;CLR v4.0.30319", MetadataReaderOptions::ProjectWinRT, MetadataKind::ManagedWinRT},
      {"windowsruntime 1.4", MetadataReaderOptions::ProjectWinRT, MetadataKind::Cli},
      {std::string("v4.0\0WindowsRuntime", 19), MetadataReaderOptions::ProjectWinRT, MetadataKind::Cli},
      {"v4.0.30319", MetadataReaderOptions::ProjectWinRT, MetadataKind::Cli},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.version);
    EXPECT_EQ(Read(WithVersion(c.version), c.options)->Kind(), c.kind);
  }
}

// The kind follows the decoded text: with the default decoder ill-formed
// bytes around the word do not hide it, and a decoder of the caller's own
// decides by the text it makes.
TEST(MetadataRootTest, MetadataKindFollowsTheDecodedVersion) {
  // Writes each '#' out as the word.
  class Expand final : public Encoding {
   public:
    // Makes "v1#" into "v1WindowsRuntime", a word that the raw bytes do not contain.
    std::u16string GetString(std::span<const uint8_t> bytes) const override {
      std::u16string decoded;
      for (char16_t c : DecodeUtf8(bytes)) decoded += c == u'#' ? u"WindowsRuntime" : std::u16string(1, c);
      return decoded;
    }
    // Answers true although its text differs from plain UTF-8 decoding, so a reader that searched
    // the raw bytes on the strength of this answer would fail the '#' cases.
    bool IsUtf8() const noexcept override { return true; }
  };
  // Declared before the decoder that points to it, so it is destroyed after it.
  const Expand expand;
  const MetadataStringDecoder expand_decoder(&expand);
  struct Case {
    std::string version;
    const MetadataStringDecoder* decoder;
    MetadataKind kind;
    std::u16string text;
  };
  // E2 82 is a cut three-byte sequence and becomes a single U+FFFD in front of the word. The
  // literal after \xF0 is split because 'C' is a hex digit and would otherwise join the escape.
  // Bytes inside the word, ill-formed or not, break the match.
  const Case kCases[] = {
      {"\xE2\x82WindowsRuntime", nullptr, MetadataKind::WinRT, u"\uFFFDWindowsRuntime"},
      {"WindowsRuntime\xF0"
       "CLR",
       nullptr, MetadataKind::ManagedWinRT, u"WindowsRuntime\uFFFDCLR"},
      {"Windows\x80Runtime", nullptr, MetadataKind::Cli, u"Windows\uFFFDRuntime"},
      {"Windows\xC3\xA9Runtime", nullptr, MetadataKind::Cli, u"Windows\u00E9Runtime"},
      {"v1#", nullptr, MetadataKind::Cli, u"v1#"},
      {"v1#", &expand_decoder, MetadataKind::WinRT, u"v1WindowsRuntime"},
      {"#;CLR", &expand_decoder, MetadataKind::ManagedWinRT, u"WindowsRuntime;CLR"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.version);
    const BuiltMetadata metadata = WithVersion(c.version);
    // The reader gets a bare pointer and size, so the metadata is a named local that outlives it.
    const MetadataReader reader(metadata.data(), metadata.size(), MetadataReaderOptions::ProjectWinRT, c.decoder);
    EXPECT_EQ(reader.Kind(), c.kind);
    EXPECT_EQ(reader.VersionString(), c.text);
  }
}

TEST(MetadataRootTest, StreamRecognition) {
  {
    // A misspelt "#Strings" is skipped: the reader sees an empty heap.
    MetadataBuilder builder;
    // Near misses: other case, a trailing space, a missing letter, trailing non-ASCII bytes. All
    // carry the string content, so accepting one of them would give a heap that is not empty.
    builder.Streams({{"#~", MetadataBuilder::StreamContent::kTables, {}},
                     {"#strings", MetadataBuilder::StreamContent::kStrings, {}},
                     {"#Strings ", MetadataBuilder::StreamContent::kStrings, {}},
                     {"#String", MetadataBuilder::StreamContent::kStrings, {}},
                     {"#Strings\xC2\xA0", MetadataBuilder::StreamContent::kStrings, {}}});
    builder.AddString("abc");
    const BuiltMetadata metadata = builder.Build();
    const auto reader = Read(metadata);
    EXPECT_EQ(reader->StringHeap().Block().Length(), 0);
    // Offset 0 reads as an empty text even without a heap, whereas offset 1 is out of bounds.
    EXPECT_EQ(reader->GetString(StringHandle::FromOffset(0)), u"");
    EXPECT_EQ(FailureOf([&] { reader->GetString(StringHandle::FromOffset(1)); }), Bad("Read out of bounds."));
  }
  {
    // The second "#Blob" wins.
    MetadataBuilder builder;
    // Offset 0 holds the empty blob; at offset 1 stands the length 2, then the bytes 7 and 8.
    builder.AddRawStream("#Blob", {0, 2, 7, 8});
    const BuiltMetadata metadata = builder.Build();
    const auto reader = Read(metadata);
    EXPECT_EQ(reader->GetBlobBytes(BlobHandle::FromOffset(1)), (std::vector<uint8_t>{7, 8}));
  }
}

// More headers than the reader keeps in place: those behind the first few
// are recognised, tested and replace earlier ones all the same.
TEST(MetadataRootTest, ManyStreamHeaders) {
  using K = MetadataBuilder::StreamContent;
  // Six known headers follow the unknown ones. With 3 unknown, the second "#Blob" is the ninth
  // header; with 7, only "#~" is among the first eight; from 8 on, no known header is.
  for (int unknown_count : {3, 7, 8, 9, 40}) {
    SCOPED_TRACE(unknown_count);
    std::vector<MetadataBuilder::Stream> streams;
    for (int i = 0; i < unknown_count; ++i) streams.push_back({"#X" + std::to_string(i), K::kRaw, {1, 2, 3}});
    for (auto [name, content] :
         {std::pair{"#~", K::kTables}, std::pair{"#Strings", K::kStrings}, std::pair{"#US", K::kUserStrings},
          std::pair{"#GUID", K::kGuid}, std::pair{"#Blob", K::kBlob}}) {
      streams.push_back({name, content, {}});
    }
    MetadataBuilder builder;
    // Added last, so this "#Blob" must replace the one in the list above.
    builder.Streams(streams).AddRawStream("#Blob", {0, 2, 7, 8});
    const int32_t abc = builder.AddString("abc");
    BuiltMetadata metadata = builder.Build();
    {
      const auto reader = Read(metadata);
      EXPECT_EQ(reader->GetString(StringHandle::FromOffset(abc)), u"abc");
      EXPECT_EQ(reader->GetBlobBytes(BlobHandle::FromOffset(1)), (std::vector<uint8_t>{7, 8}));
    }
    // 0x7FFFFFFF is still positive as a signed size, so it is reported as missing space and not as
    // a read out of bounds.
    metadata.PatchUInt32(metadata.stream_header_offsets.at("#Strings") + 4, 0x7FFFFFFF);
    EXPECT_EQ(ConstructionFailure(metadata), Bad("Not enough space for String stream."));
  }
}

// Only the headers of known streams are kept; more of them than fit in
// place are kept, tested and replace earlier ones all the same.
TEST(MetadataRootTest, ManyKnownStreamHeaders) {
  // Five known streams come with the builder; eight fit in place.
  for (int blob_count : {1, 3, 4, 12}) {
    SCOPED_TRACE(blob_count);
    MetadataBuilder builder;
    // In each of these heaps offset 1 holds a blob of the single byte i, so picking a wrong
    // "#Blob" gives {i} and not {7, 8}.
    for (int i = 1; i < blob_count; ++i) builder.AddRawStream("#Blob", {0, 1, static_cast<uint8_t>(i)});
    builder.AddRawStream("#Blob", {0, 2, 7, 8});
    BuiltMetadata metadata = builder.Build();
    EXPECT_EQ(Read(metadata)->GetBlobBytes(BlobHandle::FromOffset(1)), (std::vector<uint8_t>{7, 8}));
    metadata.PatchUInt32(metadata.stream_header_offsets.at("#Blob") + 4, 0x7FFFFFFF);
    EXPECT_EQ(ConstructionFailure(metadata), Bad("Not enough space for Blob stream."));
  }
}

TEST(MetadataRootTest, JtdStream) {
  struct Case {
    const char* name;
    std::vector<MetadataBuilder::Stream> streams;
    std::string failure;
  };
  using K = MetadataBuilder::StreamContent;
  // "#JTD" demands the "#-" form of the table stream, and the later of "#~" and "#-" decides. The
  // third case passes although "#~" comes first, so the demand can only be tested once all headers
  // have been read.
  const Case kCases[] = {
      {"#JTD with #~", {{"#JTD", K::kRaw, {}}, {"#~", K::kTables, {}}}, Bad("Invalid Metadata stream format.")},
      {"#JTD with #-", {{"#JTD", K::kRaw, {}}, {"#-", K::kTables, {}}}, "ok"},
      {"#JTD, #~, then #-", {{"#JTD", K::kRaw, {}}, {"#~", K::kRaw, {}}, {"#-", K::kTables, {}}}, "ok"},
      {"#-, then #~",
       {{"#JTD", K::kRaw, {}}, {"#-", K::kTables, {}}, {"#~", K::kRaw, {}}},
       Bad("Invalid Metadata stream format.")},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    MetadataBuilder builder;
    builder.Streams(c.streams);
    EXPECT_EQ(ConstructionFailure(builder.Build()), c.failure);
  }
  // Size -1 passes for #JTD (its range is never tested) but not for #Strings.
  MetadataBuilder builder;
  builder.Streams({{"#JTD", K::kRaw, {}}, {"#-", K::kTables, {}}});
  BuiltMetadata metadata = builder.Build();
  metadata.PatchUInt32(metadata.stream_header_offsets["#JTD"] + 4, 0xFFFFFFFF);
  EXPECT_EQ(ConstructionFailure(metadata), "ok");
  // The stream counts as present by its name alone, whatever its size says.
  EXPECT_TRUE(Read(metadata)->HasJtdStream());
}

}  // namespace
}  // namespace tarvel::testing
