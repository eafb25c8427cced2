/*
 * Tests the PE reader and its header parser on built images that are cut, patched or laid out in
 * unusual ways, and on real files whose results are known beforehand. Most checks of outcomes go
 * through one helper that turns an image into a single string, either a failure's message or a
 * word on whether there is metadata, so that whole tables of cases can be compared. Header fields
 * are compared with the image's own bytes, once over a memory stream and once over a stream that
 * gives one byte a read, because the two ways must agree. The rest deals with lifetimes: who
 * disposes the stream, what a reader still answers after Dispose, what a prefetching reader keeps,
 * and what threads share. Headers are parsed on first use unless a prefetch option is given, so
 * several tests build a reader outside their try block and expect the failure only from the first
 * question.
 */
#include "reader/pe/PEReader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TestStreams.h"
#include "base/Exceptions.h"
#include "platform/File.h"
#include "platform/NativeString.h"
#include "reader/pe/BufferedStream.h"
#include "reader/pe/FileStream.h"
#include "reader/pe/PEHeaders.h"
#include "reader/pe/ReadOnlyUnmanagedMemoryStream.h"
#include "support/Corpus.h"
#include "support/ImageBuilder.h"
#include "support/TempTree.h"

namespace tarvel {
namespace {

using testing::ImageBuilder;
using testing::ScriptedStream;
using testing::SectionDescription;
using testing::TestImage;
namespace layout = testing::layout;

// The two results without a failure are put in parentheses so that they cannot be mistaken for a
// message in the same outcome string.
constexpr const char* kMetadata = "(metadata)";
constexpr const char* kNoMetadata = "(no metadata)";
// Expected where a seek leaves the image, and also where a section's 8-byte Name is cut short. A
// plain field that runs out of bytes gives kTooSmall instead, so the two texts tell which kind of
// step failed.
constexpr const char* kOrCount = "Image is either too small or contains an invalid byte offset or count.";
constexpr const char* kTooSmall = "Image is too small.";

// What the tool makes of an image: the failure's message, or whether it has
// metadata. A metadata block must begin with the root's signature.
std::string OutcomeOf(std::unique_ptr<Stream> stream) {
  // The reader is built inside the try because a failure may come from the constructor or from the
  // first question. Only BadImageFormatException becomes an outcome; another exception type leaves
  // this function and fails the test that called it.
  try {
    PEReader reader(std::move(stream));
    if (!reader.HasMetadata()) return kNoMetadata;
    const MemoryBlock block = reader.GetMetadataBlock().Content();
    // PeekUInt32 is little-endian, so the stored bytes 42 53 4A 42, "BSJB", come out as
    // 0x424A5342. The third string makes a block taken from the wrong offset show up as a mismatch
    // instead of passing as metadata.
    return block.PeekUInt32(0) == 0x424A5342 ? kMetadata : "(metadata without BSJB)";
  } catch (const BadImageFormatException& failure) {
    return failure.Message();
  }
}

std::string Outcome(const std::vector<uint8_t>& bytes) {
  // The stream is given the vector's own pointer, so the bytes must stay alive until OutcomeOf
  // returns. They do, since the reader and stream are gone by then and only a string comes back.
  return OutcomeOf(std::make_unique<ReadOnlyUnmanagedMemoryStream>(bytes.data(), static_cast<int32_t>(bytes.size())));
}

// The same through a stream that delivers one byte a read: no structure is
// ever wholly buffered, so every field is read and tested on its own.
std::string OutcomeFieldByField(const std::vector<uint8_t>& bytes) {
  auto stream = std::make_unique<ScriptedStream>(bytes);
  // The limit has to be set before the stream is moved into the reader, as this function has no
  // access to it afterwards.
  stream->max_read = 1;
  return OutcomeOf(std::move(stream));
}

TestImage Minimal() { return ImageBuilder().Build(); }

// Sizes passed here are usually computed from another Minimal() image. That works because the
// builder's default image has the same layout each time it is built.
TestImage Truncated(size_t size) {
  TestImage image = Minimal();
  image.Truncate(size);
  return image;
}

// The image is taken by value, so the caller's copy stays unpatched and table rows cannot affect
// each other. An offset must come from an image laid out like the one being patched; by default
// that is a fresh minimal PE32 image.
TestImage Patched32(size_t offset, uint32_t value, TestImage image = Minimal()) {
  image.PatchUInt32(offset, value);
  return image;
}

TestImage Patched16(size_t offset, uint16_t value, TestImage image = Minimal()) {
  image.PatchUInt16(offset, value);
  return image;
}

size_t NumberOfSectionsOffset(const TestImage& image) {
  return image.coff_header_offset + layout::kCoffNumberOfSections;
}

// The section holding the CLI header has the CLI header (72 bytes) and the
// minimal root (32 bytes): VirtualSize 104.
constexpr int32_t kCliSectionVirtualSize = 72 + 32;

// Each row is read twice, over a memory stream and one byte at a time, and must give the same text
// both times. A check that looks at a whole buffered structure therefore has to report what the
// field-by-field path reports for the same bytes.
TEST(PEReaderTest, FailureTableRowByRow) {
  const TestImage minimal = Minimal();
  const size_t size = minimal.Size();
  struct Case {
    const char* name;
    TestImage image;
    std::string outcome;
  };
  // The numbered groups follow the order in which the reader makes its checks, and an image that
  // breaks two rules gives the message of the earlier one. Many rows sit on a boundary: the CLI
  // section has VirtualSize 104, so the CLI entry at 0x2000 + 104 is outside it and a Size of 105
  // is too big. The metadata starts 72 bytes in, which leaves 32, so 32 fits and 33 crosses the
  // end. NumberOfSections 0x7FFF still counts as valid and fails only when the rows run out, while
  // 0x8000 is refused at once.
  const Case kCases[] = {
      {"well-formed PE32", Minimal(), kMetadata},
      {"well-formed PE32+", ImageBuilder().Pe32Plus().Build(), kMetadata},
      // 2: the seek to e_lfanew's field fails.
      {"2-byte MZ", Truncated(2), kOrCount},
      {"59 bytes", Truncated(59), kOrCount},
      // 3: e_lfanew cut short.
      {"60 bytes", Truncated(60), kTooSmall},
      {"63 bytes", Truncated(63), kTooSmall},
      // 4: the seek to the signature.
      {"e_lfanew negative", Patched32(layout::kLfaNewOffset, 0xFFFFFFF0), kOrCount},
      {"e_lfanew past the end", Patched32(layout::kLfaNewOffset, static_cast<uint32_t>(size + 1)), kOrCount},
      // 5: the signature read.
      {"e_lfanew at the end", Patched32(layout::kLfaNewOffset, static_cast<uint32_t>(size)), kTooSmall},
      {"e_lfanew 3 before the end", Patched32(layout::kLfaNewOffset, static_cast<uint32_t>(size - 3)), kTooSmall},
      // 6
      {"DOS program, e_lfanew 0", Patched32(layout::kLfaNewOffset, 0), "Invalid PE signature."},
      {"PE\\0\\1", Patched32(minimal.pe_signature_offset, 0x01004550), "Invalid PE signature."},
      // 7
      {"COFF header cut", Truncated(minimal.coff_header_offset + 19), kTooSmall},
      {"Magic cut", Truncated(minimal.optional_header_offset + 1), kTooSmall},
      // 8: tested before the rest of the optional header is read.
      {"Magic 0x107", Patched16(minimal.optional_header_offset, 0x107), "Unknown PE Magic value."},
      {"Magic 0x107, header cut behind it",
       [] {
         // The cut leaves the two bytes of Magic as the last ones in the image. If more of the
         // optional header were demanded before Magic is tested, this row would give "Image is too
         // small." instead.
         TestImage image = Patched16(Minimal().optional_header_offset, 0x107);
         image.Truncate(image.optional_header_offset + 2);
         return image;
       }(),
       "Unknown PE Magic value."},
      // 9
      {"optional header cut", Truncated(minimal.optional_header_offset + 100), kTooSmall},
      {"last directory cut", Truncated(minimal.section_table_offset - 1), kTooSmall},
      {"PE32+ optional header cut at PE32's length",
       [] {
         // A PE32+ optional header is 16 bytes longer than a PE32 one, so this image would be long
         // enough if the PE32 length were used for both kinds.
         TestImage image = ImageBuilder().Pe32Plus().Build();
         image.Truncate(image.optional_header_offset + layout::kPE32OptionalHeaderSize);
         return image;
       }(),
       kTooSmall},
      {"NumberOfSections 0xFFFF with the optional header cut",
       [] {
         // Two rules are broken at once here. The section count is already in the COFF header, but
         // it is judged only after the optional header has been read, so the missing bytes must be
         // reported first.
         TestImage image = Patched16(NumberOfSectionsOffset(Minimal()), 0xFFFF);
         image.Truncate(image.optional_header_offset + 200);
         return image;
       }(),
       kTooSmall},
      // 10
      {"NumberOfSections 0x8000", ImageBuilder().NumberOfSections(0x8000).Build(),
       "Invalid number of sections declared in PE header."},
      {"NumberOfSections 0xFFFF", ImageBuilder().NumberOfSections(0xFFFF).Build(),
       "Invalid number of sections declared in PE header."},
      // 11, 12
      {"section Name cut", Truncated(minimal.section_table_offset + 7), kOrCount},
      {"section row cut after the Name", Truncated(minimal.section_table_offset + 8), kTooSmall},
      {"section row cut in Characteristics", Truncated(minimal.section_table_offset + 39), kTooSmall},
      {"NumberOfSections 0x7FFF", ImageBuilder().NumberOfSections(0x7FFF).Build(), kTooSmall},
      // 13
      {"NumberOfSections 0", ImageBuilder().NumberOfSections(0).Build(), kNoMetadata},
      {"native image, CLI entry 0/0", ImageBuilder().Native().Build(), kNoMetadata},
      {"CLI entry outside every section", ImageBuilder().CliDirectory({0x9000, 72}).Build(), kNoMetadata},
      {"CLI entry just past its section", ImageBuilder().CliDirectory({0x2000 + kCliSectionVirtualSize, 72}).Build(),
       kNoMetadata},
      // 14
      {"CLI entry Size past VirtualSize", ImageBuilder().CorHeaderSize(kCliSectionVirtualSize + 1).Build(),
       "Section too small."},
      // 15
      {"CLI entry Size 71", ImageBuilder().CorHeaderSize(71).Build(), "Invalid COR header size."},
      {"CLI entry Size -1", ImageBuilder().CorHeaderSize(-1).Build(), "Invalid COR header size."},
      {"native image with a section at RVA 0",
       ImageBuilder().Native().CliSection(SectionDescription().VirtualAddress(0).VirtualSize(0x1000)).Build(),
       "Invalid COR header size."},
      // 16
      {"CLI header offset beyond the image",
       Patched32(minimal.SectionHeaderOffset(0) + layout::kSectionPointerToRawData, 0x7FFFFF00), kOrCount},
      {"CLI header offset negative",
       Patched32(minimal.SectionHeaderOffset(0) + layout::kSectionPointerToRawData, 0x80000000), kOrCount},
      // 17
      {"CLI header cut", Truncated(minimal.cor_header_offset + 71), kTooSmall},
      // 18
      {"metadata entry outside every section", ImageBuilder().MetadataDirectory({0x9000, 32}).Build(),
       "Missing data directory."},
      {"metadata entry RVA 0", ImageBuilder().MetadataDirectory({0, 0}).Build(), "Missing data directory."},
      // 19
      {"metadata entry crossing its section", ImageBuilder().MetadataSize(33).Build(), "Section too small."},
      // 20
      {"metadata Size 0", ImageBuilder().MetadataSize(0).Build(), "Invalid metadata section span."},
      {"metadata Size -1", ImageBuilder().MetadataSize(-1).Build(), "Invalid metadata section span."},
      {"metadata starting at the end", Truncated(minimal.metadata_offset), "Invalid metadata section span."},
      {"metadata running past the end", Truncated(minimal.metadata_offset + 31), "Invalid metadata section span."},
      {"metadata ending at the end", Truncated(minimal.metadata_offset + 32), kMetadata},
      {"metadata start negative",
       Patched32(minimal.SectionHeaderOffset(0) + layout::kSectionPointerToRawData,
                 static_cast<uint32_t>(-static_cast<int32_t>(size))),
       kOrCount},  // the CLI header seek comes first (row 16)
  };
  // The case name goes into the trace because the outcome strings repeat across rows and would not
  // show which row failed.
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Outcome(c.image.bytes), c.outcome);
    EXPECT_EQ(OutcomeFieldByField(c.image.bytes), c.outcome);
  }
}

TEST(PEReaderTest, MetadataSpanIsCheckedAgainstTheImage) {
  // The CLI header is read from one place, the metadata offset placed beyond
  // the image through a second section whose raw data lies past the end.
  TestImage image =
      ImageBuilder()
          .AddSection(
              SectionDescription().Name(".meta").VirtualAddress(0x8000).VirtualSize(0x100).PointerToRawData(0x7FFFFF00))
          .MetadataDirectory({0x8000, 0x20})
          .Build();
  // The entry lies wholly inside .meta, so the section check passes and the start becomes
  // 0x7FFFFF00 + 0. Adding the Size 0x20 still fits in 32 bits, which leaves the comparison with
  // the image's length as the check that must refuse it.
  EXPECT_EQ(Outcome(image.bytes), "Invalid metadata section span.");
  // Pointing the same section at the real metadata makes the image readable. Nothing else changes
  // between the two outcomes, so the raw pointer alone caused the first one.
  image.PatchUInt32(image.SectionHeaderOffset(1) + layout::kSectionPointerToRawData,
                    static_cast<uint32_t>(image.metadata_offset));
  EXPECT_EQ(Outcome(image.bytes), kMetadata);
}

// The stream holds just a small image and claims a length of 2147483648, one more than an int32_t
// can hold. The constructor must refuse the claim itself, without waiting for a read to come up
// short.
TEST(PEReaderTest, ImageOfMoreThanTwoGigabytes) {
  ScriptedStream stream(Minimal().bytes);
  stream.ClaimLength(int64_t{INT32_MAX} + 1);
  try {
    PEReader reader(&stream);
    ADD_FAILURE() << "no failure";
  } catch (const ArgumentException& failure) {
    EXPECT_EQ(failure.Message(),
              ArgumentMessage("Stream length minus starting position is too large to hold a PEImage.",
                              ParameterName("peStream")));
  }
  // The stream was passed as a raw pointer and so stays the caller's, even when the constructor
  // throws.
  EXPECT_EQ(stream.dispose_count, 0);
}

// The data directories of a PE32 header begin at offset 96, so a reader that believed a size of 96
// or a count of 0 would never see the CLI entry. Finding metadata shows that the full fixed length
// is read whatever these two fields say.
TEST(PEReaderTest, HeaderQuirks) {
  // SizeOfOptionalHeader and NumberOfRvaAndSizes are not used.
  EXPECT_EQ(Outcome(ImageBuilder().SizeOfOptionalHeader(96).NumberOfRvaAndSizes(0).Build().bytes), kMetadata);
  EXPECT_EQ(Outcome(ImageBuilder().Pe32Plus().SizeOfOptionalHeader(0).Build().bytes), kMetadata);
}

// The stream is a local that ends with this function, while the returned headers are used long
// afterwards. PEHeaders must therefore hold its values itself and never go back to the stream.
PEHeaders ReadHeaders(const TestImage& image) {
  ReadOnlyUnmanagedMemoryStream stream(image.bytes.data(), static_cast<int32_t>(image.Size()));
  return PEHeaders(&stream);
}

TEST(PEHeadersTest, FieldsOfAMinimalImage) {
  struct Case {
    const char* name;
    TestImage image;
    uint16_t magic;
  };
  // Both kinds are checked against offsets the builder recorded, not against fixed numbers, so the
  // loop body needs no case of its own for the longer PE32+ header.
  for (const Case& c :
       {Case{"PE32", Minimal(), kPE32Magic}, Case{"PE32+", ImageBuilder().Pe32Plus().Build(), kPE32PlusMagic}}) {
    SCOPED_TRACE(c.name);
    const PEHeaders headers = ReadHeaders(c.image);
    ASSERT_TRUE(headers.PEHeader().has_value());
    EXPECT_FALSE(headers.IsCoffOnly());
    EXPECT_EQ(headers.PEHeader()->Magic, c.magic);
    EXPECT_EQ(headers.CoffHeaderStartOffset(), static_cast<int32_t>(c.image.coff_header_offset));
    EXPECT_EQ(headers.PEHeaderStartOffset(), static_cast<int32_t>(c.image.optional_header_offset));
    EXPECT_EQ(headers.CorHeaderStartOffset(), static_cast<int32_t>(c.image.cor_header_offset));
    EXPECT_EQ(headers.MetadataStartOffset(), static_cast<int32_t>(c.image.metadata_offset));
    // The minimal metadata root is 32 bytes long, the part of the section's 104 bytes that follows
    // the 72-byte CLI header.
    EXPECT_EQ(headers.MetadataSize(), 32);
    EXPECT_EQ(headers.PEHeader()->CorHeaderTableDirectory.RelativeVirtualAddress, c.image.cor_header_rva);
    EXPECT_EQ(headers.PEHeader()->SectionAlignment, layout::kSectionAlignment);
    ASSERT_TRUE(headers.CorHeader().has_value());
    EXPECT_EQ(headers.CorHeader()->MajorRuntimeVersion, 2);
    EXPECT_EQ(headers.CorHeader()->MetadataDirectory.RelativeVirtualAddress, c.image.metadata_rva);
    ASSERT_EQ(headers.SectionHeaders().size(), 1u);
    EXPECT_EQ(headers.SectionHeaders()[0].Name, u".text");
    EXPECT_EQ(headers.SectionHeaders()[0].VirtualSize, kCliSectionVirtualSize);
  }
}

// Headers read through a stream that delivers one byte a read.
PEHeaders ReadHeadersFieldByField(const TestImage& image) {
  ScriptedStream stream(image.bytes);
  stream.max_read = 1;
  return PEHeaders(&stream);
}

// Every byte that does not steer the reading (everything but the Magic, the
// CLI header entry, the section's placement and the metadata entry) gets a
// value of its own, so a field read from the wrong place or with the wrong
// width shows.
TestImage Patterned(TestImage image, bool pe32_plus) {
  // The running value is shared by all the fill calls below, so the sequence goes on from one
  // range to the next. It starts 0x11, 0x7A, 0x59, 0x72, which makes Machine, the first field
  // filled, read back as 0x7A11.
  uint8_t next = 0x11;
  const auto fill = [&](size_t from, size_t to) {
    for (size_t i = from; i < to; ++i) {
      image.bytes[i] = next;
      next = static_cast<uint8_t>(next * 7 + 3);
    }
  };
  // The gaps between the ranges are deliberate: bytes 2 and 3 are NumberOfSections, which decides
  // how many rows are read, and bytes 16 and 17 are SizeOfOptionalHeader. Both keep the values
  // they were built with.
  const size_t coff = image.coff_header_offset;
  fill(coff, coff + 2);        // Machine
  fill(coff + 4, coff + 16);   // TimeDateStamp, PointerToSymbolTable, NumberOfSymbols
  fill(coff + 18, coff + 20);  // Characteristics
  const size_t optional = image.optional_header_offset;
  // Starts behind the two bytes of Magic, which selects the PE32 or PE32+ layout, and stops at the
  // CLI entry. Alignments, sizes and NumberOfRvaAndSizes are overwritten too, so the headers must
  // be readable without relying on them.
  fill(optional + 2, image.cli_directory_offset);
  const size_t directories_end =
      optional + (pe32_plus ? layout::kPE32PlusOptionalHeaderSize : layout::kPE32OptionalHeaderSize);
  // Resumes behind the 8-byte CLI entry and runs to the end of the optional header. Going further
  // would overwrite the section table that follows it.
  fill(image.cli_directory_offset + layout::kDirectorySize, directories_end);
  const size_t section = image.SectionHeaderOffset(0);
  // Offsets 0 to 23 of the row keep the Name, the virtual range and the raw data range, without
  // which the CLI header could not be located.
  fill(section + 24, section + 40);  // relocations, line numbers, Characteristics
  const size_t cor = image.cor_header_offset;
  fill(cor, cor + layout::kCorMetadataDirectory);
  // Leaves out just the 8-byte metadata entry, since its RVA and Size must go on naming the real
  // metadata for the span check to pass.
  fill(cor + layout::kCorMetadataDirectory + layout::kDirectorySize, cor + layout::kCorHeaderSize);
  return image;
}

// Where the PE signature is placed: the headers inside the stream's first
// buffer, or one structure across the buffer's end (read field by field,
// the buffer refilled in the middle, the structures behind it wholly
// buffered again).
struct Placement {
  // The name is added to the test's trace, and lfanew is the image offset at which the signature
  // is placed, with the other headers following it directly.
  const char* name;
  int32_t lfanew;
};
std::vector<Placement> Placements(bool pe32_plus) {
  constexpr int32_t kEnd = BufferedStream::kBufferSize;  // the end of the first read ahead
  const auto optional_size =
      static_cast<int32_t>(pe32_plus ? layout::kPE32PlusOptionalHeaderSize : layout::kPE32OptionalHeaderSize);
  // The signature takes 4 bytes, the COFF header 20 and a section row 40, and each lfanew is
  // worked back from the buffer's end. With kEnd - 4 - 10 the COFF header starts at kEnd - 10, so
  // half of it lies on each side. In the last row the section table starts at kEnd - 20, which
  // splits its single row in the middle. If a header is ever resized, these sums must follow or
  // the structures no longer straddle the end.
  return {{"headers in the first buffer", 0x80},
          {"signature across the buffer's end", kEnd - 2},
          {"COFF header across the buffer's end", kEnd - 4 - 10},
          {"optional header across the buffer's end", kEnd - 4 - 20 - 100},
          {"section row across the buffer's end", kEnd - 4 - 20 - optional_size - 20}};
}

// Compares each listed field with the bytes at its offset in the image, for both header kinds and
// all the placements. The offsets are written out here instead of being taken from the reader, so
// a mistake in the reader cannot hide in its own table.
TEST(PEHeadersTest, EveryFieldAtItsOffset) {
  for (const bool pe32_plus : {false, true}) {
    for (const Placement& placement : Placements(pe32_plus)) {
      SCOPED_TRACE(std::string(pe32_plus ? "PE32+, " : "PE32, ") + placement.name);
      ImageBuilder builder;
      builder.LfaNew(placement.lfanew);
      if (pe32_plus) builder.Pe32Plus();
      const TestImage image = Patterned(builder.Build(), pe32_plus);
      const PEHeaders headers = ReadHeaders(image);
      ASSERT_TRUE(headers.PEHeader().has_value());
      ASSERT_TRUE(headers.CorHeader().has_value());
      ASSERT_EQ(headers.SectionHeaders().size(), 1u);
      const CoffHeader& coff = headers.CoffHeader();
      const PEHeader& pe = *headers.PEHeader();
      const CorHeader& cor = *headers.CorHeader();
      const SectionHeader& section = headers.SectionHeaders()[0];
      // PE32+ has no BaseOfData and 64-bit ImageBase and stack and heap sizes.
      const size_t wide = pe32_plus ? 4 : 0;
      // In PE32+ ImageBase moves from 28 to 28 - 4 = 24, into the place of BaseOfData, and grows
      // to 8 bytes. The fields from 32 to 71 keep their offsets. The four stack and heap sizes
      // grow by 4 bytes each, so whatever follows them shifts by 4 * 4 = 16: NumberOfRvaAndSizes
      // goes from 92 to 108 and the directories from 96 to 112.
      const size_t wide_size = pe32_plus ? 8 : 4;
      // The offset counts from the start of the image, and size says how many bytes to put
      // together for the comparison. The value is what the parser returned, widened to 64 bits.
      struct Field {
        const char* name;
        size_t offset;
        size_t size;
        uint64_t value;
      };
      const size_t c = image.coff_header_offset;
      const size_t o = image.optional_header_offset;
      const size_t d = o + 96 + 4 * wide;  // the data directories
      const size_t s = image.SectionHeaderOffset(0);
      const size_t h = image.cor_header_offset;
      const auto directory = [](size_t at, const DirectoryEntry& entry) {
        return std::vector<Field>{{"RVA", at, 4, static_cast<uint32_t>(entry.RelativeVirtualAddress)},
                                  {"Size", at + 4, 4, static_cast<uint32_t>(entry.Size)}};
      };
      // Signed fields are cast to the unsigned type of their own width before they are widened.
      // Without the cast a negative int32_t would be sign-extended, and 0xFFFFFFFF in the image
      // would be compared with 0xFFFFFFFFFFFFFFFF.
      std::vector<Field> fields = {
          {"Machine", c, 2, coff.Machine},
          {"NumberOfSections", c + 2, 2, static_cast<uint16_t>(coff.NumberOfSections)},
          {"TimeDateStamp", c + 4, 4, static_cast<uint32_t>(coff.TimeDateStamp)},
          {"PointerToSymbolTable", c + 8, 4, static_cast<uint32_t>(coff.PointerToSymbolTable)},
          {"NumberOfSymbols", c + 12, 4, static_cast<uint32_t>(coff.NumberOfSymbols)},
          {"SizeOfOptionalHeader", c + 16, 2, static_cast<uint16_t>(coff.SizeOfOptionalHeader)},
          {"Characteristics", c + 18, 2, coff.Characteristics},
          {"Magic", o, 2, pe.Magic},
          {"MajorLinkerVersion", o + 2, 1, pe.MajorLinkerVersion},
          {"MinorLinkerVersion", o + 3, 1, pe.MinorLinkerVersion},
          {"SizeOfCode", o + 4, 4, static_cast<uint32_t>(pe.SizeOfCode)},
          {"SizeOfInitializedData", o + 8, 4, static_cast<uint32_t>(pe.SizeOfInitializedData)},
          {"SizeOfUninitializedData", o + 12, 4, static_cast<uint32_t>(pe.SizeOfUninitializedData)},
          {"AddressOfEntryPoint", o + 16, 4, static_cast<uint32_t>(pe.AddressOfEntryPoint)},
          {"BaseOfCode", o + 20, 4, static_cast<uint32_t>(pe.BaseOfCode)},
          {"ImageBase", o + 28 - wide, wide_size, pe.ImageBase},
          {"SectionAlignment", o + 32, 4, static_cast<uint32_t>(pe.SectionAlignment)},
          {"FileAlignment", o + 36, 4, static_cast<uint32_t>(pe.FileAlignment)},
          {"MajorOperatingSystemVersion", o + 40, 2, pe.MajorOperatingSystemVersion},
          {"MinorOperatingSystemVersion", o + 42, 2, pe.MinorOperatingSystemVersion},
          {"MajorImageVersion", o + 44, 2, pe.MajorImageVersion},
          {"MinorImageVersion", o + 46, 2, pe.MinorImageVersion},
          {"MajorSubsystemVersion", o + 48, 2, pe.MajorSubsystemVersion},
          {"MinorSubsystemVersion", o + 50, 2, pe.MinorSubsystemVersion},
          {"SizeOfImage", o + 56, 4, static_cast<uint32_t>(pe.SizeOfImage)},
          {"SizeOfHeaders", o + 60, 4, static_cast<uint32_t>(pe.SizeOfHeaders)},
          {"CheckSum", o + 64, 4, pe.CheckSum},
          {"Subsystem", o + 68, 2, pe.Subsystem},
          {"DllCharacteristics", o + 70, 2, pe.DllCharacteristics},
          {"SizeOfStackReserve", o + 72, wide_size, pe.SizeOfStackReserve},
          {"SizeOfStackCommit", o + 72 + wide_size, wide_size, pe.SizeOfStackCommit},
          {"SizeOfHeapReserve", o + 72 + 2 * wide_size, wide_size, pe.SizeOfHeapReserve},
          {"SizeOfHeapCommit", o + 72 + 3 * wide_size, wide_size, pe.SizeOfHeapCommit},
          {"NumberOfRvaAndSizes", o + 92 + 4 * wide, 4, static_cast<uint32_t>(pe.NumberOfRvaAndSizes)},
          {"Section VirtualSize", s + 8, 4, static_cast<uint32_t>(section.VirtualSize)},
          {"Section VirtualAddress", s + 12, 4, static_cast<uint32_t>(section.VirtualAddress)},
          {"Section SizeOfRawData", s + 16, 4, static_cast<uint32_t>(section.SizeOfRawData)},
          {"Section PointerToRawData", s + 20, 4, static_cast<uint32_t>(section.PointerToRawData)},
          {"Section PointerToRelocations", s + 24, 4, static_cast<uint32_t>(section.PointerToRelocations)},
          {"Section PointerToLineNumbers", s + 28, 4, static_cast<uint32_t>(section.PointerToLineNumbers)},
          {"Section NumberOfRelocations", s + 32, 2, section.NumberOfRelocations},
          {"Section NumberOfLineNumbers", s + 34, 2, section.NumberOfLineNumbers},
          {"Section Characteristics", s + 36, 4, static_cast<uint32_t>(section.Characteristics)},
          {"MajorRuntimeVersion", h + 4, 2, cor.MajorRuntimeVersion},
          {"MinorRuntimeVersion", h + 6, 2, cor.MinorRuntimeVersion},
          {"Flags", h + 16, 4, static_cast<uint32_t>(cor.Flags)},
          {"EntryPointTokenOrRelativeVirtualAddress", h + 20, 4,
           static_cast<uint32_t>(cor.EntryPointTokenOrRelativeVirtualAddress)},
      };
      // Only PE32 has this field. In PE32+ the same offset, 24, holds the low half of ImageBase,
      // so the row would compare unrelated bytes there.
      if (!pe32_plus) fields.push_back({"BaseOfData", o + 24, 4, static_cast<uint32_t>(pe.BaseOfData)});
      // The order is that of the entries in the image, because the loop below derives an entry's
      // offset from its index. The CLI header entry has index 14 and so lies at 14 * 8 = 112
      // behind the start of the directories. Reordering this list would break the test.
      const DirectoryEntry* const pe_directories[] = {
          &pe.ExportTableDirectory,        &pe.ImportTableDirectory,
          &pe.ResourceTableDirectory,      &pe.ExceptionTableDirectory,
          &pe.CertificateTableDirectory,   &pe.BaseRelocationTableDirectory,
          &pe.DebugTableDirectory,         &pe.ArchitectureTableDirectory,
          &pe.GlobalPointerTableDirectory, &pe.ThreadLocalStorageTableDirectory,
          &pe.LoadConfigTableDirectory,    &pe.BoundImportTableDirectory,
          &pe.ImportAddressTableDirectory, &pe.DelayImportTableDirectory,
          &pe.CorHeaderTableDirectory};
      for (size_t i = 0; i < std::size(pe_directories); ++i) {
        for (const Field& field : directory(d + 8 * i, *pe_directories[i])) fields.push_back(field);
      }
      const DirectoryEntry* const cor_directories[] = {
          &cor.MetadataDirectory,           &cor.ResourcesDirectory,    &cor.StrongNameSignatureDirectory,
          &cor.CodeManagerTableDirectory,   &cor.VtableFixupsDirectory, &cor.ExportAddressTableJumpsDirectory,
          &cor.ManagedNativeHeaderDirectory};
      for (size_t i = 0; i < std::size(cor_directories); ++i) {
        // The metadata entry is at offset 8, then Flags and the entry point token fill 16 to 23,
        // and the other entries continue from 24. The extra 8 for i above 0 steps over those two
        // fields: i = 1 gives 8 + 8 + 8 = 24 and i = 6 gives 64, whose entry ends at 72, the
        // header's length.
        for (const Field& field : directory(h + 8 + (i == 0 ? 0 : 8 + 8 * i), *cor_directories[i])) {
          fields.push_back(field);
        }
      }
      for (const Field& field : fields) {
        SCOPED_TRACE(field.name);
        uint64_t stored = 0;
        // Puts the bytes together with the lowest first, as they are stored. The byte is widened
        // before the shift because an 8-byte field shifts by up to 56 bits, more than an int can
        // take.
        for (size_t i = 0; i < field.size; ++i) stored |= uint64_t{image.bytes[field.offset + i]} << (8 * i);
        EXPECT_EQ(field.value, stored);
      }
      EXPECT_EQ(section.Name, u".text");

      // Read field by field, the same image gives the same headers.
      const PEHeaders one_by_one = ReadHeadersFieldByField(image);
      // The first reading has just been compared with the image's bytes, so equality is enough to
      // carry that result over to the byte-by-byte reading.
      EXPECT_TRUE(one_by_one.CoffHeader() == coff);
      EXPECT_TRUE(one_by_one.PEHeader() == pe);
      EXPECT_TRUE(one_by_one.CorHeader() == cor);
      EXPECT_TRUE(one_by_one.SectionHeaders() == headers.SectionHeaders());
      EXPECT_EQ(one_by_one.CorHeaderStartOffset(), headers.CorHeaderStartOffset());
      EXPECT_EQ(one_by_one.MetadataStartOffset(), headers.MetadataStartOffset());
      // The header comparison never fetches the metadata block. This also checks that the block is
      // found with the headers moved and patterned.
      EXPECT_EQ(Outcome(image.bytes), kMetadata);
    }
  }
}

TEST(PEHeadersTest, NativeImageHasNoCorHeader) {
  const PEHeaders headers = ReadHeaders(ImageBuilder().Native().Build());
  EXPECT_FALSE(headers.CorHeader().has_value());
  // The missing CLI header is marked by -1, but the metadata start stays 0. A test for a negative
  // metadata offset would not recognise such an image.
  EXPECT_EQ(headers.CorHeaderStartOffset(), -1);
  EXPECT_EQ(headers.MetadataStartOffset(), 0);
  EXPECT_EQ(headers.MetadataSize(), 0);
}

// The Name field has 8 bytes and needs no terminator, so a name of 8 letters must come back whole.
// Just the zeros at the end are padding: the one between a and b is kept. A byte that is not valid
// UTF-8, such as 0xFF, becomes U+FFFD.
TEST(PEHeadersTest, SectionNames) {
  struct Case {
    std::vector<uint8_t> name;
    std::u16string expected;
  };
  // The expected text with a zero inside is built with its length of 3, since a string made from
  // the bare literal would end at that zero.
  const Case kCases[] = {
      {{'.', 't', 'e', 'x', 't', 0, 0, 0}, u".text"},
      {{'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}, u"abcdefgh"},
      {{'a', 0, 'b', 0, 0, 0, 0, 0}, std::u16string(u"a\0b", 3)},
      {{0xFF, 'x', 0, 0, 0, 0, 0, 0}, u"\uFFFDx"},
      {{0, 0, 0, 0, 0, 0, 0, 0}, u""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::PrintToString(c.name));
    TestImage image = Minimal();
    // The name is the first field of a section row, so the row's own offset is where the 8 bytes
    // go.
    image.PatchBytes(image.SectionHeaderOffset(0), c.name);
    EXPECT_EQ(ReadHeaders(image).SectionHeaders()[0].Name, c.expected);
  }
}

// The first section covers 0x2000 to 0x3FFF and the CLI section starts at 0x3000, so the CLI
// header's RVA lies in both. The search must stop at the first match in table order, not at the
// section that starts nearest to the RVA.
TEST(PEHeadersTest, FirstOfOverlappingSectionsIsUsed) {
  // A copy of the CLI header and metadata, laid out for a CLI section at 0x3000.
  const TestImage reference = ImageBuilder().CliSection(SectionDescription().VirtualAddress(0x3000)).Build();
  // The 0x1000 zeros stand for RVAs 0x2000 to 0x2FFF, which puts the copied 104 bytes exactly at
  // RVA 0x3000. The copy can be used as it is because the reference image was also built for
  // 0x3000, so the metadata RVA inside it already fits.
  std::vector<uint8_t> first_contents(0x1000, 0);
  first_contents.insert(first_contents.end(),
                        reference.bytes.begin() + static_cast<std::ptrdiff_t>(reference.cor_header_offset),
                        reference.bytes.begin() + static_cast<std::ptrdiff_t>(reference.metadata_offset + 32));
  TestImage image =
      ImageBuilder()
          .AddSectionBefore(
              SectionDescription().Name(".first").VirtualAddress(0x2000).VirtualSize(0x2000).Contents(first_contents))
          .CliSection(SectionDescription().VirtualAddress(0x3000))
          .Build();
  // Spoil the copy in the second section: only the first one may be read.
  image.PatchBytes(image.cor_header_offset, std::vector<uint8_t>(72 + 32, 0));
  const PEHeaders headers = ReadHeaders(image);
  const int32_t first_raw = headers.SectionHeaders()[0].PointerToRawData;
  EXPECT_EQ(headers.GetContainingSectionIndex(0x3000), 0);
  // The offset is the section's raw pointer plus the distance of the RVA from the section's start,
  // 0x3000 - 0x2000 = 0x1000. The metadata follows 72 bytes later.
  EXPECT_EQ(headers.CorHeaderStartOffset(), first_raw + 0x1000);
  EXPECT_EQ(headers.MetadataStartOffset(), first_raw + 0x1000 + 72);
  EXPECT_EQ(Outcome(image.bytes), kMetadata);
}

// Checks the section lookup at both edges of a section and the conversion of a directory to an
// offset. The .data section has 0x100 bytes of virtual size but only 0x10 of raw data, so the test
// shows which of the two sets the limit.
TEST(PEHeadersTest, ContainingSectionAndDirectoryOffsets) {
  const TestImage image =
      ImageBuilder()
          .AddSection(
              SectionDescription().Name(".data").VirtualAddress(0x4000).VirtualSize(0x100).SizeOfRawData(0x10).Contents(
                  std::vector<uint8_t>(0x10, 1)))
          .AddSection(SectionDescription()
                          .Name(".wrap")
                          .VirtualAddress(0x7FFFFF00)
                          .VirtualSize(0x200)
                          .Contents(std::vector<uint8_t>(0x10, 2)))
          .Build();
  const PEHeaders headers = ReadHeaders(image);
  // Sections added with AddSection come after the CLI section, so .data has index 1 and .wrap
  // index 2.
  const SectionHeader& data = headers.SectionHeaders()[1];
  struct Case {
    int32_t rva;
    int32_t index;
  };
  // The end of .wrap wraps to a negative value: no RVA lies inside it.
  const Case kCases[] = {{0x1FFF, -1},
                         {0x2000, 0},
                         {0x2000 + kCliSectionVirtualSize - 1, 0},
                         {0x2000 + kCliSectionVirtualSize, -1},
                         {0x4000, 1},
                         {0x40FF, 1},
                         {0x4100, -1},
                         {0x7FFFFF00, -1},
                         {-1, -1}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.rva);
    EXPECT_EQ(headers.GetContainingSectionIndex(c.rva), c.index);
  }

  int32_t offset = 0;
  // In the uninitialised tail (past SizeOfRawData): still raw pointer + relative.
  EXPECT_TRUE(headers.TryGetDirectoryOffset({0x4080, 0x80}, offset, false));
  // The relative position is 0x4080 - 0x4000 = 0x80. The entry's Size of 0x80 ends exactly at
  // VirtualSize 0x100, which is still allowed.
  EXPECT_EQ(offset, data.PointerToRawData + 0x80);
  // One byte more would need 0x81 where just 0x100 - 0x80 = 0x80 are left. With false as the last
  // argument that is an error, while the next call passes true and gets the offset in spite of the
  // crossing.
  EXPECT_THROW(headers.TryGetDirectoryOffset({0x4080, 0x81}, offset, false), BadImageFormatException);
  EXPECT_TRUE(headers.TryGetDirectoryOffset({0x4080, 0x81}, offset, true));
  // An RVA outside all the sections is not an error but a plain false. The offset is then set to
  // -1, so a caller that ignores the result does not go on with the value of an earlier call.
  EXPECT_FALSE(headers.TryGetDirectoryOffset({0x5000, 1}, offset, false));
  EXPECT_EQ(offset, -1);
}

// A found directory's offset wraps in 32 bits like the section arithmetic:
// it may come out negative, and its users' bounds tests refuse it.
TEST(PEHeadersTest, FoundDirectoryOffsetWrapsBelowZero) {
  const TestImage image = ImageBuilder()
                              .AddSection(SectionDescription()
                                              .Name(".far")
                                              .VirtualAddress(0x4000)
                                              .VirtualSize(0x1000)
                                              .PointerToRawData(0x7FFFFF00)
                                              .Contents(std::vector<uint8_t>(0x10, 3)))
                              .Build();
  // Nothing in the headers refers to .far, so its raw pointer beyond the image does not stop them
  // from being read.
  const PEHeaders headers = ReadHeaders(image);
  int32_t offset = 0;
  EXPECT_TRUE(headers.TryGetDirectoryOffset({0x4200, 8}, offset, false));
  // The sum is 0x7FFFFF00 + (0x4200 - 0x4000) = 0x80000100, which is -2147483392 as an int32_t.
  // The call still returns true, so true alone does not mean that the offset lies inside the
  // image.
  EXPECT_EQ(offset, static_cast<int32_t>(0x80000100u));
}

TEST(PEHeadersTest, LoadedImageOffsetsAreRvas) {
  const TestImage image = Minimal();
  ReadOnlyUnmanagedMemoryStream stream(image.bytes.data(), static_cast<int32_t>(image.Size()));
  // The metadata RVA lies beyond this small file, so the span check fails.
  try {
    // For a loaded image an RVA is itself the offset and the section's raw pointer plays no part.
    // The same bytes opened as a file do give metadata, so the flag makes the difference.
    PEHeaders headers(&stream, 0, /*is_loaded_image=*/true);
    ADD_FAILURE() << "no failure";
  } catch (const BadImageFormatException& failure) {
    EXPECT_EQ(failure.Message(), kOrCount);  // the CLI header seek to RVA 0x2000
  }
}

// --- Real files ---------------------------------------------------------

std::string DataPath(const std::string& relative) { return testing::TestDataPath(relative); }

// Looks at the first two bytes before the reader gets the stream. Seeking back is necessary
// because PEReader takes the stream's current position as the start of the image; left at 2, the
// stream would make it look for the headers two bytes too far on. The second byte is read only if
// the first is M, and the seek covers both cases.
std::unique_ptr<FileStream> OpenLikeInspection(const std::string& path, bool& is_mz) {
  auto stream = std::make_unique<FileStream>(platform::File::OpenForSharedRead(platform::FromDisplayText(path)));
  is_mz = stream->ReadByte() == 'M' && stream->ReadByte() == 'Z';
  stream->Seek(0, SeekOrigin::kBegin);
  return stream;
}

TEST(PEReaderTest, RealFiles) {
  struct Case {
    const char* path;
    bool has_metadata;
  };
  const Case kCases[] = {
      {"libmono-fuse-cil/Mono.Fuse.dll", true},
      {"edge-js/edge_nativeclr.node", true},
      {"mono-devel/System.Windows.Forms.dll", true},
      {"native-mingw/hello32.exe", false},
      {"native-mingw/tiny64.dll", false},
      {"efitools/SetNull.efi", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.path);
    bool is_mz = false;
    // The helper sets is_mz before the reader is constructed, so the flag can be tested right
    // after this line.
    PEReader reader(OpenLikeInspection(DataPath(c.path), is_mz));
    ASSERT_TRUE(is_mz);
    ASSERT_EQ(reader.HasMetadata(), c.has_metadata);
    if (c.has_metadata) {
      const PEMemoryBlock block = reader.GetMetadataBlock();
      EXPECT_EQ(block.Content().PeekUInt32(0), 0x424A5342u);  // "BSJB"
      EXPECT_EQ(block.Length(), reader.GetPEHeaders().MetadataSize());
      // Two calls give the same address, so the block is kept by the reader and not read again for
      // the second call.
      EXPECT_EQ(block.Pointer(), reader.GetMetadataBlock().Pointer());  // made once
    } else {
      EXPECT_THROW(reader.GetMetadataBlock(), InvalidOperationException);
    }
    reader.Dispose();
  }
}

// Every corpus file that begins with M, Z: PE files give metadata exactly
// when they have a CLI header, the others the message on record.
TEST(PEReaderTest, CorpusFiles) {
  // Counts the files really examined, so that an empty or wrongly read corpus list cannot let the
  // test pass without checking anything.
  int checked = 0;
  for (const testing::CorpusRow& row : testing::ReadCorpus()) {
    SCOPED_TRACE(row["path"]);
    bool is_mz = false;
    PEReader reader(OpenLikeInspection(DataPath(row["path"]), is_mz));
    // The reader already exists at this point even for files that are not MZ. Constructing it
    // without a prefetch option must therefore not parse the headers or fail on their contents.
    if (!is_mz) continue;
    ++checked;
    std::string outcome;
    // Covers the fetching of the block as well as the headers, so a failure in either becomes the
    // outcome that is compared below.
    try {
      outcome = reader.HasMetadata() ? kMetadata : kNoMetadata;
      if (outcome == kMetadata) {
        EXPECT_EQ(reader.GetMetadataBlock().Content().PeekUInt32(0), 0x424A5342u);
      }
    } catch (const BadImageFormatException& failure) {
      outcome = failure.Message();
    }
    if (row["is_pe"] == "yes") {
      EXPECT_EQ(outcome, row["has_cli_header"] == "yes" ? kMetadata : kNoMetadata);
    } else {
      EXPECT_EQ(outcome, row["expected_stderr"]);
    }
  }
  EXPECT_GT(checked, 30);
}

// --- Ownership ------------------------------------------------------------

TEST(PEReaderTest, DisposeReleasesTheStreamOnceOnEveryPath) {
  const TestImage good = Minimal();
  // Cutting at 62 leaves two of the four bytes of e_lfanew, so reading the headers fails as soon
  // as they are asked for.
  const TestImage bad = Truncated(62);
  // The number of disposals applies to the second half of the loop, where the reader owns its
  // stream. In the first half the stream is borrowed and the expected count is 0 for all the
  // options.
  struct Case {
    const char* name;
    const TestImage* image;
    PEStreamOptions options;
    std::function<void(PEReader&)> use;
    int disposals;
  };
  const auto read_all = [](PEReader& reader) {
    if (reader.HasMetadata()) reader.GetMetadataBlock();
  };
  const auto nothing = [](PEReader&) {};
  // A stream the reader owns is disposed once unless LeaveOpen is given, even if it was never read
  // or its headers failed. The failing image is paired with None on purpose: a prefetch option
  // reads the headers in the constructor, and in the borrowed half that call stands outside the
  // try.
  const Case kCases[] = {
      {"unused", &good, PEStreamOptions::None, nothing, 1},
      {"read", &good, PEStreamOptions::None, read_all, 1},
      {"failed headers", &bad, PEStreamOptions::None, read_all, 1},
      {"leave open", &good, PEStreamOptions::LeaveOpen, read_all, 0},
      {"prefetch metadata", &good, PEStreamOptions::PrefetchMetadata, read_all, 1},
      {"prefetch image", &good, PEStreamOptions::PrefetchEntireImage, read_all, 1},
      {"prefetch both", &good, PEStreamOptions::PrefetchEntireImage | PEStreamOptions::PrefetchMetadata, read_all, 1},
      {"prefetch, leave open", &good, PEStreamOptions::PrefetchMetadata | PEStreamOptions::LeaveOpen, read_all, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    auto owned = std::make_unique<ScriptedStream>(c.image->bytes);
    ScriptedStream& stream = *owned;
    // Starts at a value no count can have, so the check after the block fails if the assignment is
    // ever skipped.
    int disposals_after_dispose = -1;
    {
      PEReader reader(&stream, c.options);  // borrowed: counts survive the reader
      try {
        c.use(reader);
      } catch (const BadImageFormatException&) {
        EXPECT_THROW(c.use(reader), BadImageFormatException);  // no headers were kept
      }
      // The second call must do nothing, and the destructor at the end of the block comes after
      // both.
      reader.Dispose();
      reader.Dispose();
      disposals_after_dispose = stream.dispose_count;
      EXPECT_THROW(reader.GetPEHeaders(), ObjectDisposedException);
    }
    // A borrowed stream is never disposed by the reader.
    EXPECT_EQ(disposals_after_dispose, 0);

    // The same through an owned stream: disposed as the options say.
    int dispose_count = 0;
    {
      // Wraps a ScriptedStream and counts the calls of Dispose. The counter is an outside variable
      // because the stream object belongs to the reader and cannot be asked once the reader is
      // gone. Destroying the wrapper does not add to the count, so a LeaveOpen case can still
      // expect 0.
      class Counting final : public Stream {
       public:
        Counting(std::vector<uint8_t> bytes, int& count) : inner_(std::move(bytes)), count_(count) {}
        bool CanRead() const override { return true; }
        bool CanSeek() const override { return true; }
        int64_t Length() const override { return inner_.Length(); }
        int64_t Position() const override { return inner_.Position(); }
        int64_t Seek(int64_t offset, SeekOrigin origin) override { return inner_.Seek(offset, origin); }
        int32_t Read(std::span<uint8_t> destination) override { return inner_.Read(destination); }
        void Dispose() noexcept override { ++count_; }

       private:
        ScriptedStream inner_;
        int& count_;
      };
      PEReader reader(std::make_unique<Counting>(c.image->bytes, dispose_count), c.options);
      try {
        c.use(reader);
      } catch (const BadImageFormatException&) {
      }
      reader.Dispose();
      reader.Dispose();
    }
    // Read after the reader's block has ended, so an additional Dispose from the destructor would
    // be counted too.
    EXPECT_EQ(dispose_count, c.disposals);
  }
}

TEST(PEReaderTest, ArgumentChecks) {
  // The cast picks the constructor that takes a raw pointer, as a bare nullptr would fit the
  // owning one just as well.
  EXPECT_THROW(PEReader(static_cast<Stream*>(nullptr)), ArgumentNullException);
  ScriptedStream stream(Minimal().bytes);
  EXPECT_THROW(PEReader(&stream, static_cast<PEStreamOptions>(0x10)), ArgumentOutOfRangeException);
  // A size may be neither negative nor larger than what the stream has left; the next check goes
  // over that limit by a single byte.
  EXPECT_THROW(PEReader(&stream, PEStreamOptions::None, -1), ArgumentOutOfRangeException);
  EXPECT_THROW(PEReader(&stream, PEStreamOptions::None, static_cast<int32_t>(Minimal().Size() + 1)),
               ArgumentOutOfRangeException);
}

// Dispose destroys the headers that GetPEHeaders handed out a reference to:
// asking again afterwards is a disposed reader, whether the headers were
// built, prefetched or never asked for, never headers read anew or kept.
TEST(PEReaderTest, HeadersAfterDisposeAreADisposedReader) {
  // The flag says whether the headers are fetched before Dispose, which separates headers
  // destroyed by Dispose from headers that were never built.
  struct Case {
    const char* name;
    PEStreamOptions options;
    bool headers_before;
  };
  const Case cases[] = {
      {"headers built, then disposed", PEStreamOptions::None, true},
      {"headers never asked for", PEStreamOptions::None, false},
      {"prefetched metadata", PEStreamOptions::PrefetchMetadata, true},
      {"prefetched image", PEStreamOptions::PrefetchEntireImage, true},
  };
  const std::string disposed = ObjectDisposedMessage("PEReader");
  // Returns the message so that the text can be compared along with the type. The handler for
  // ObjectDisposedException must stand before the general one, which would otherwise catch it and
  // label it as another failure.
  const auto disposed_message = [](const std::function<void()>& action) -> std::string {
    try {
      action();
    } catch (const ObjectDisposedException& failure) {
      return failure.Message();
    } catch (const Exception& failure) {
      return "another failure: " + failure.Message();
    }
    return "(no failure)";
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestImage image = Minimal();
    ScriptedStream stream(image.bytes);
    PEReader reader(&stream, c.options);
    if (c.headers_before) {
      const PEHeaders& headers = reader.GetPEHeaders();
      const int32_t metadata_size = headers.MetadataSize();  // copied while the reader lives
      EXPECT_GT(metadata_size, 0);
    }
    reader.Dispose();
    // The three questions are asked one after another on the same disposed reader, so a refusal
    // must not change its state either.
    EXPECT_EQ(disposed_message([&] { reader.GetPEHeaders(); }), disposed);
    EXPECT_EQ(disposed_message([&] { reader.HasMetadata(); }), disposed);
    EXPECT_EQ(disposed_message([&] { reader.GetMetadataBlock(); }), disposed);
  }
}

// The block is requested before anything else, so a prefetching reader must be able to hand it out
// without HasMetadata or GetPEHeaders being called first.
TEST(PEReaderTest, PrefetchedReaderHasNoImage) {
  const TestImage image = Minimal();
  ScriptedStream stream(image.bytes);
  PEReader reader(&stream, PEStreamOptions::PrefetchMetadata);
  EXPECT_EQ(reader.GetMetadataBlock().Content().PeekUInt32(0), 0x424A5342u);
  EXPECT_TRUE(reader.HasMetadata());
  reader.Dispose();
  EXPECT_THROW(reader.GetMetadataBlock(), ObjectDisposedException);
}

// A memory stream's bytes are promised only for the stream's lifetime, and a
// prefetching reader lets its stream go when its constructor returns: what
// it keeps (the headers, the metadata block, the image) is its own copy,
// never a view lent out of those bytes. Here the stream is destroyed and
// its bytes overwritten, then freed, before anything is asked.
TEST(PEReaderTest, PrefetchedReaderOutlivesAMemoryStreamAndItsBytes) {
  struct Case {
    const char* name;
    PEStreamOptions options;
  };
  const Case kCases[] = {
      {"prefetch metadata", PEStreamOptions::PrefetchMetadata},
      {"prefetch image", PEStreamOptions::PrefetchEntireImage},
      {"prefetch both", PEStreamOptions::PrefetchEntireImage | PEStreamOptions::PrefetchMetadata},
  };
  const TestImage image = Minimal();
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    // The vector and the stream sit on the heap so that they can be destroyed while the reader, a
    // local of the same block, lives on.
    auto bytes = std::make_unique<std::vector<uint8_t>>(image.bytes);
    auto stream = std::make_unique<ReadOnlyUnmanagedMemoryStream>(bytes->data(), static_cast<int32_t>(bytes->size()));
    // The reader receives a plain pointer that dangles after the next line. It must not touch the
    // stream again once the constructor has returned, and that includes its own destructor at the
    // end of the loop body.
    PEReader reader(stream.get(), c.options);
    stream.reset();
    // Freed memory often keeps its old contents for a while, so a view left in the reader could
    // still look right. Overwriting the bytes first makes such a view differ from the image.
    std::fill(bytes->begin(), bytes->end(), uint8_t{0});
    bytes.reset();

    const PEHeaders& headers = reader.GetPEHeaders();
    const int32_t start = headers.MetadataStartOffset();
    ASSERT_GT(headers.MetadataSize(), 0);
    // Keeps the comparison below inside image.bytes. A wrong offset or size then fails here
    // instead of reading past the vector.
    ASSERT_LE(static_cast<size_t>(start) + static_cast<size_t>(headers.MetadataSize()), image.Size());
    const MemoryBlock metadata = reader.GetMetadataBlock().Content();
    ASSERT_EQ(metadata.Length(), headers.MetadataSize());
    // Compares with the untouched source image, since the reader was given a copy of its bytes.
    EXPECT_TRUE(std::equal(metadata.Pointer(), metadata.Pointer() + metadata.Length(), image.bytes.begin() + start));
  }
}

// An object file: a COFF header for x64 with one section, ".text", and no
// .cormeta; then the section's bytes.
std::vector<uint8_t> ObjectFileWithoutCormeta() {
  // The layout is a 20-byte COFF header, one 40-byte section row and 16 bytes of contents, 76 in
  // all. SizeOfOptionalHeader stays 0, so the section row follows the COFF header directly.
  std::vector<uint8_t> bytes(20 + 40 + 16, 0);
  bytes[0] = 0x64;  // Machine 0x8664
  bytes[1] = 0x86;
  bytes[2] = 1;  // NumberOfSections
  const std::string_view name = ".text";
  std::copy(name.begin(), name.end(), bytes.begin() + 20);
  bytes[20 + 16] = 16;  // SizeOfRawData
  // The contents begin behind the header and the row, at 20 + 40 = 60. Setting one byte is enough
  // for this field and for the size, as both values are below 256 and the lowest byte is stored
  // first.
  bytes[20 + 20] = 60;  // PointerToRawData
  return bytes;
}

// An image without metadata, read with PrefetchMetadata, gives a reader
// without metadata whatever the stream: nothing is read at the image's
// start minus one, and asking for the block fails as it does without the
// option.
TEST(PEReaderTest, PrefetchedImageWithoutMetadataHasNone) {
  struct Image {
    const char* label;
    std::vector<uint8_t> bytes;
    bool coff_only;
  };
  const Image images[] = {{"object file without .cormeta", ObjectFileWithoutCormeta(), true},
                          {"native image", ImageBuilder().Native().Build().bytes, false}};
  const PEStreamOptions kOptions[] = {PEStreamOptions::None, PEStreamOptions::PrefetchMetadata,
                                      PEStreamOptions::PrefetchMetadata | PEStreamOptions::PrefetchEntireImage};
  testing::TempTree tree;
  for (const Image& image : images) {
    // The file is rewritten for each image under the same name. The previous image's file streams
    // are closed by then, because they are local to the innermost loop.
    tree.Touch("image", std::string(image.bytes.begin(), image.bytes.end()));
    for (const PEStreamOptions options : kOptions) {
      for (int kind = 0; kind < 3; ++kind) {
        SCOPED_TRACE(::testing::Message() << image.label << ", options " << static_cast<int>(options)
                                          << (kind == 0   ? ", scripted stream"
                                              : kind == 1 ? ", memory stream"
                                                          : ", file stream"));
        // All the streams are made anew in each round, so a reader starts at position 0 and is not
        // affected by what an earlier one read.
        ScriptedStream scripted(image.bytes);
        ReadOnlyUnmanagedMemoryStream memory(image.bytes.data(), static_cast<int32_t>(image.bytes.size()));
        // Opened only in the rounds that use it, and declared before the reader so that it is
        // destroyed after the reader that borrows it.
        std::optional<FileStream> file;
        if (kind == 2) file.emplace(platform::File::OpenForSharedRead(platform::FromDisplayText(tree.Path("image"))));
        Stream* stream = kind == 0   ? static_cast<Stream*>(&scripted)
                         : kind == 1 ? static_cast<Stream*>(&memory)
                                     : static_cast<Stream*>(&*file);
        PEReader reader(stream, options);
        EXPECT_FALSE(reader.HasMetadata());
        EXPECT_EQ(reader.GetPEHeaders().IsCoffOnly(), image.coff_only);
        // Written as a try block because the kind and the exact message must both match, whatever
        // the option and the stream. A prefetch that found nothing must not lead to a different
        // failure.
        try {
          reader.GetMetadataBlock();
          ADD_FAILURE() << "a metadata block";
        } catch (const Exception& failure) {
          EXPECT_STREQ(failure.KindName(), "InvalidOperationException");
          EXPECT_EQ(failure.Message(), "PE image does not have metadata.");
        }
      }
    }
  }
}

// Puts 100 foreign bytes before the image and leaves the stream at 100. The reader must take that
// position as the image's start and not the start of the stream.
TEST(PEReaderTest, ImageStartsAtTheStreamPosition) {
  const TestImage image = Minimal();
  std::vector<uint8_t> bytes = image.bytes;
  bytes.insert(bytes.begin(), 100, 0xEE);
  ScriptedStream stream(bytes);
  stream.Seek(100, SeekOrigin::kBegin);
  PEReader reader(&stream);
  ASSERT_TRUE(reader.HasMetadata());
  // Offsets in the headers count from the image's start, so the 100 bytes do not show up in them.
  EXPECT_EQ(reader.GetPEHeaders().MetadataStartOffset(), static_cast<int32_t>(image.metadata_offset));
  // To fetch the block the reader must add the 100 back. A read at the bare offset would begin too
  // early and miss the signature.
  EXPECT_EQ(reader.GetMetadataBlock().Content().PeekUInt32(0), 0x424A5342u);
}

// Threads that ask at once share one set of headers and one metadata block,
// each read from the stream once.
TEST(PEReaderTest, ThreadsAskingAtOnceShareOneReading) {
  const TestImage image = Minimal();
  ScriptedStream stream(image.bytes);
  PEReader reader(&stream);
  constexpr size_t kThreads = 4;
  // Both vectors get their full size before the threads start. Each thread then writes to its own
  // element and none of them can cause a reallocation, so the test needs no lock.
  std::vector<const PEHeaders*> headers(kThreads);
  std::vector<const uint8_t*> blocks(kThreads);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < kThreads; ++i) {
    // The index is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&reader, &headers, &blocks, i] {
      headers[i] = &reader.GetPEHeaders();
      // Keeping just the pointer is enough, as the block's memory belongs to the reader, which
      // outlives the threads.
      blocks[i] = reader.GetMetadataBlock().Pointer();
    });
  }
  // Results are read only after all the threads have been joined, which also makes their writes
  // visible here.
  for (std::thread& thread : threads) thread.join();
  for (size_t i = 0; i < kThreads; ++i) {
    EXPECT_EQ(headers[i], headers[0]);
    EXPECT_EQ(blocks[i], blocks[0]);
  }
  // The comparisons above would also hold if all the pointers were null, so one of them is checked
  // on its own.
  EXPECT_NE(blocks[0], nullptr);
  // The headers of this image take one read (see PEBinaryReaderTest), the
  // block another.
  EXPECT_EQ(stream.read_calls, 2);
}

}  // namespace
}  // namespace tarvel
