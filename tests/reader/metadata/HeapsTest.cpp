/*
 * Checks how string and blob handles turn into text and bytes, and how BlobReader moves through a
 * blob. A handle is either an offset into the heap's stored bytes or, with its top bit set,
 * usually an index of a virtual value that the heap supplies itself. Across the string, blob and
 * cursor tests a position at the very end reads as empty or invalid, while one past it fails with
 * "Read out of bounds."
 */
#include "reader/metadata/Heaps.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "base/Text.h"
#include "reader/metadata/BlobReader.h"
#include "reader/metadata/MetadataReads.h"
#include "reader/metadata/MetadataStringDecoder.h"
#include "reader/metadata/MetadataTestUtil.h"
#include "reader/pe/Utf8Decoder.h"

namespace tarvel::testing {
namespace {

const MetadataStringDecoder& Utf8() { return MetadataStringDecoder::DefaultUTF8(); }

struct StringCase {
  uint32_t handle;
  std::u16string text;  // empty with fails set
  bool fails = false;
};

// Builds one heap over `stream`, checks the length left after trimming, then reads each handle.
// Because every case uses the same heap, the bounds tested are those of the trimmed block and not
// of `stream`.
void ExpectStrings(const std::vector<uint8_t>& stream, int32_t trimmed_length, const std::vector<StringCase>& cases) {
  const StringHeap heap(MemoryBlock(stream.data(), static_cast<int32_t>(stream.size())));
  EXPECT_EQ(heap.Block().Length(), trimmed_length);
  for (const StringCase& c : cases) {
    SCOPED_TRACE(c.handle);
    if (c.fails) {
      EXPECT_EQ(FailureOf([&] { heap.GetString(StringHandle(c.handle), Utf8()); }), Bad("Read out of bounds."));
    } else {
      EXPECT_EQ(heap.GetString(StringHandle(c.handle), Utf8()), c.text);
    }
  }
}

// Trailing zeros shrink to a single terminator: {0, 'A', 'B', 0, 0, 0} keeps 4 of its 6 bytes.
// Handle 4 is then the end and reads as empty, and handle 5 fails although the stream still has a
// byte there. Without a terminator nothing is trimmed and the string runs to the heap's end. The
// invalid byte 0xFF decodes to U+FFFD.
TEST(StringHeapTest, TrimmedHeapBoundsEveryRead) {
  ExpectStrings({0, 'A', 'B', 0, 0, 0}, 4, {{1, u"AB"}, {4, u""}, {5, u"", true}});
  ExpectStrings({0, 'A', 'B'}, 3, {{1, u"AB"}, {3, u""}, {4, u"", true}});
  ExpectStrings(std::vector<uint8_t>(8, 0), 1, {{1, u""}, {2, u"", true}});
  ExpectStrings({}, 0, {{0, u""}, {1, u"", true}});
  ExpectStrings({0, 0xC3, 0xA9, 0, 0xFF, 0}, 6, {{1, u"\u00E9"}, {4, u"\uFFFD"}});
}

// The top three bits of the handle choose how it is read. 0x20000001 reads offset 1 but stops at
// the dot, giving "System". 0xA0000010 reads offset 16, "Point", and puts "<WinRT>" before it.
// 0x80000000 makes the low bits an index into fixed names, of which 70 is the last.
TEST(StringHeapTest, HandleKinds) {
  // The length is given because the text holds NULs; without it the string would end at the first
  // one and be empty.
  const std::string text = std::string("\0System.Runtime\0Point\0", 22);
  const std::vector<uint8_t> stream(text.begin(), text.end());
  ExpectStrings(stream, 22,
                {{1, u"System.Runtime"},
                 {0x20000001, u"System"},
                 {0xA0000010, u"<WinRT>Point"},
                 {0x80000000 | 59, u"Type"},
                 {0x80000000 | 70, u"Windows.UI.Xaml.Media.Media3D"}});
  const StringHeap heap(MemoryBlock(stream.data(), 22));
  EXPECT_EQ(FailureOf([&] { heap.GetString(StringHandle(0x80000000 | 71), Utf8()); }),
            "IndexOutOfRangeException: Index was outside the bounds of the array.");
  // rfind with position 0 matches at the start or not at all, so this checks the exception type
  // and leaves its message open.
  EXPECT_EQ(FailureOf([&] { heap.GetString(StringHandle(0xC0000000), Utf8()); }).rfind("InvalidOperationException", 0),
            0u);
}

// Offsets 1, 11 and 20 hold "mscorlib.", "mscorlib" and an unterminated "mscorlib". The whole
// stored string must match, byte for byte and in the same case, so the extra dot at offset 1 makes
// the answer false. The heap is 28 bytes long, and offset 29 is past its end.
TEST(StringHeapTest, EqualsRawComparesStoredBytes) {
  const std::string text = std::string("\0mscorlib.\0mscorlib\0mscorlib", 28);
  const std::vector<uint8_t> stream(text.begin(), text.end());
  const StringHeap heap(MemoryBlock(stream.data(), 28));
  EXPECT_FALSE(heap.EqualsRaw(StringHandle(1), "mscorlib"));
  EXPECT_TRUE(heap.EqualsRaw(StringHandle(11), "mscorlib"));
  EXPECT_TRUE(heap.EqualsRaw(StringHandle(20), "mscorlib"));  // ends at the heap's end
  EXPECT_FALSE(heap.EqualsRaw(StringHandle(11), "mscorlibx"));
  EXPECT_FALSE(heap.EqualsRaw(StringHandle(11), "Mscorlib"));
  EXPECT_EQ(FailureOf([&] { heap.EqualsRaw(StringHandle(29), "mscorlib"); }), Bad("Read out of bounds."));
}

// Equals must answer exactly as comparing GetString's text would, for every
// kind of handle and for a decoder of the caller's own.
TEST(StringHeapTest, EqualsAgreesWithTheDecodedText) {
  // The count of 17 leaves out the last NUL written in the literal. 0xFF at offset 16 is therefore
  // the final byte, 17 is the heap's end and reads as empty, and 18 is out of bounds.
  const std::string text = std::string("\0Attr\0Attr.x\0\xC3\xA9\0\xFF\0", 17);
  const std::vector<uint8_t> stream(text.begin(), text.end());
  const StringHeap heap(MemoryBlock(stream.data(), static_cast<int32_t>(stream.size())));
  struct Case {
    uint32_t handle;
    const char* ascii;
  };
  const Case kCases[] = {
      {1, "Attr"},
      {1, "Att"},
      {1, "Attrs"},
      {6, "Attr.x"},
      {6, "Attr"},
      {0x20000006, "Attr"},  // dot-terminated
      {0x80000000u | 59, "Type"},
      {0x80000000u | 59, "TypeX"},   // virtual
      {0xA0000001u, "<WinRT>Attr"},  // prefixed
      {13, "?"},
      {16, "?"},
      {17, ""},
      {0, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << std::hex << c.handle << " " << c.ascii);
    // GetString supplies the expected answer, so a new case needs no result of its own. The "?"
    // cases check that text outside ASCII, é at 13 and U+FFFD at 16, is not taken for a question
    // mark.
    const bool expected = heap.GetString(StringHandle(c.handle), Utf8()) == AsciiToUtf16(c.ascii);
    EXPECT_EQ(heap.Equals(StringHandle(c.handle), c.ascii, Utf8()), expected);
  }
  // The loop proves agreement alone and would pass if both sides were wrong in the same way, so
  // one answer is fixed here.
  EXPECT_TRUE(heap.Equals(StringHandle(1), "Attr", Utf8()));
  EXPECT_EQ(FailureOf([&] { heap.Equals(StringHandle(18), "A", Utf8()); }), Bad("Read out of bounds."));

  // A decoder of the caller's own decides the text, so it decides the answer.
  class Upper final : public Encoding {
   public:
    std::u16string GetString(std::span<const uint8_t> bytes) const override {
      std::u16string decoded = DecodeUtf8(bytes);
      for (char16_t& c : decoded) c = c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c;
      return decoded;
    }
    // Claims UTF-8 although its text differs from plain decoding. Equals therefore cannot take
    // this flag as leave to compare the stored bytes directly.
    bool IsUtf8() const noexcept override { return true; }
  };
  const Upper upper;
  const MetadataStringDecoder upper_decoder(&upper);
  EXPECT_TRUE(heap.Equals(StringHandle(1), "ATTR", upper_decoder));
  EXPECT_FALSE(heap.Equals(StringHandle(1), "Attr", upper_decoder));
}

// The handle is the offset of a length prefix. A prefix that is invalid or cut off, or an offset
// exactly at the end, gives an empty blob. A readable prefix that promises more than is left
// fails: {0, 5, 1, 2, 3, 4} asks for 5 bytes where 4 remain.
TEST(BlobHeapTest, LengthPrefixes) {
  struct Case {
    const char* name;
    std::vector<uint8_t> heap;
    uint32_t handle;
    std::vector<uint8_t> value;
    bool fails = false;
  };
  // The top bits of the first byte give the prefix size: 0 for one byte, 10 for two, 110 for four.
  // The other bits are the length, high byte first, so 0x80 5 means 5 and 0xC0 0 0 3 means 3. 0xE0
  // starts with 111 and fits none of these.
  const Case kCases[] = {
      {"short form", {0, 2, 7, 8}, 1, {7, 8}},
      {"prefix 0xE0 is invalid", {0, 0xE0, 1}, 1, {}},
      {"offset at the end", {0, 1, 5}, 3, {}},
      {"offset past the end", {0, 1, 5}, 4, {}, true},
      {"value past the end", {0, 5, 1, 2, 3, 4}, 1, {}, true},
      {"two-byte form", {0, 0x80, 5, 1, 2, 3, 4, 5}, 1, {1, 2, 3, 4, 5}},
      {"four-byte form", {0, 0xC0, 0, 0, 3, 9, 9, 9}, 1, {9, 9, 9}},
      {"two-byte form cut off", {0, 0x80}, 1, {}},
      {"no heap, handle 0", {}, 0, {}},
      {"no heap, handle 1", {}, 1, {}, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    const BlobHeap heap(MemoryBlock(c.heap.data(), static_cast<int32_t>(c.heap.size())));
    if (c.fails) {
      EXPECT_EQ(FailureOf([&] { heap.GetBytes(BlobHandle(c.handle)); }), Bad("Read out of bounds."));
    } else {
      EXPECT_EQ(heap.GetBytes(BlobHandle(c.handle)), c.value);
    }
  }
}

TEST(BlobHeapTest, VirtualBlobs) {
  // The heap has no bytes, so whatever it returns below comes from the virtual blobs.
  const BlobHeap heap{MemoryBlock()};
  const BlobHandle usage = BlobHandle::FromVirtualIndex(3, 0x0004);
  // A custom attribute value: the prolog 01 00, the 4-byte argument 0x0004 low byte first, and a
  // count of one named argument. Then 0x54 marks a property, 0x02 a boolean, and 0x0D is the
  // length of "AllowMultiple", 13. The last byte is its value.
  std::vector<uint8_t> expected = {0x01, 0x00, 0x04, 0x00, 0x00, 0x00, 0x01, 0x00, 0x54, 0x02, 0x0d};
  for (char c : std::string_view("AllowMultiple")) expected.push_back(static_cast<uint8_t>(c));
  expected.push_back(0x00);
  EXPECT_EQ(heap.GetBytes(usage), expected);
  // The same handle yields the same bytes, from the same cached block.
  EXPECT_EQ(heap.GetMemoryBlock(usage).Pointer(), heap.GetMemoryBlock(usage).Pointer());
  // Index 4 differs from index 3 in its final byte, true in place of false. The argument 0x7FFF is
  // stored as FF 7F, which shows that both of its bytes are carried over.
  expected.back() = 0x01;
  expected[2] = 0xFF;
  expected[3] = 0x7F;
  EXPECT_EQ(heap.GetBytes(BlobHandle::FromVirtualIndex(4, 0x7FFF)), expected);
  EXPECT_EQ(heap.GetBytes(BlobHandle::FromVirtualIndex(1, 0)),
            (std::vector<uint8_t>{0xb0, 0x3f, 0x5f, 0x7f, 0x11, 0xd5, 0x0a, 0x3a}));
  EXPECT_EQ(FailureOf([&] { heap.GetBytes(BlobHandle::FromVirtualIndex(5, 0)); }),
            "IndexOutOfRangeException: Index was outside the bounds of the array.");
}

// Threads that ask a fresh heap for the same virtual blob at once make one
// virtual heap between them and get the one block it holds.
TEST(BlobHeapTest, ThreadsAskingForAVirtualBlobAtOnceShareOneBlock) {
  constexpr int kThreads = 8;
  for (int round = 0; round < 20; ++round) {
    // A new heap for each round, since the race is over the first request and a heap that already
    // holds the blob would not repeat it.
    const BlobHeap heap{MemoryBlock()};
    const BlobHandle usage = BlobHandle::FromVirtualIndex(3, static_cast<uint16_t>(round));
    // Sized before the threads start: each one writes its own element, so no lock is needed and
    // the vector does not move beneath them.
    std::vector<const uint8_t*> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      // The index is captured by value because the loop goes on changing it while earlier threads
      // run.
      threads.emplace_back(
          [&heap, &seen, usage, i] { seen[static_cast<size_t>(i)] = heap.GetMemoryBlock(usage).Pointer(); });
    }
    // Joining first makes the threads' writes to `seen` visible and complete before they are
    // compared.
    for (std::thread& thread : threads) thread.join();
    SCOPED_TRACE(::testing::Message() << "round " << round);
    for (const uint8_t* pointer : seen) EXPECT_EQ(pointer, heap.GetMemoryBlock(usage).Pointer());
  }
}

// The statements share one cursor, so their order matters. The integers take bytes 0 to 2, and the
// string takes "ab" with its NUL, leaving the cursor at 6 of 9.
TEST(BlobReaderTest, CursorReads) {
  const std::vector<uint8_t> bytes = {0x01, 0x80, 0x05, 'a', 'b', 0, 'c', 0xF0, 0xE0};
  BlobReader reader(MemoryBlock(bytes.data(), static_cast<int32_t>(bytes.size())));
  EXPECT_EQ(reader.ReadCompressedIntegerOrInvalid(), 1);
  EXPECT_EQ(reader.ReadCompressedIntegerOrInvalid(), 5);  // the longer form is accepted
  EXPECT_EQ(reader.ReadUtf8NullTerminated(), u"ab");
  EXPECT_EQ(reader.Offset(), 6);
  // The offset counts from the cursor: 6 + 1 + 3 is 10, past the 9 bytes, while a length of 2 ends
  // exactly at 9.
  EXPECT_EQ(FailureOf([&] { reader.GetMemoryBlockAt(1, 3); }), Bad("Read out of bounds."));
  EXPECT_EQ(reader.GetMemoryBlockAt(1, 2).PeekByte(0), 0xF0);
  EXPECT_EQ(FailureOf([&] { reader.ReadInt32(); }), Bad("Read out of bounds."));
  EXPECT_EQ(reader.Offset(), 6);  // a failed read does not move the cursor
  // Low byte first: 'c' is 0x63 and the next byte is 0xF0.
  EXPECT_EQ(reader.ReadUInt16(), 0xF063);
  EXPECT_EQ(reader.ReadCompressedIntegerOrInvalid(), detail::kInvalidCompressedInteger);
  // An invalid compressed integer is reported by value and leaves the cursor on the bad byte.
  EXPECT_EQ(reader.Offset(), 8);
  EXPECT_EQ(FailureOf([&] { reader.SetOffset(10); }), Bad("Read out of bounds."));
  EXPECT_EQ(FailureOf([&] { reader.ReadBytes(-1); }), Bad("Read out of bounds."));
  // The end itself is a valid position. Reads there give an empty string and the invalid marker,
  // with no failure.
  reader.SetOffset(9);
  EXPECT_EQ(reader.ReadUtf8NullTerminated(), u"");
  EXPECT_EQ(reader.ReadCompressedIntegerOrInvalid(), detail::kInvalidCompressedInteger);
}

// The low two bits of the compressed integer choose the table and the rest is the row: 0x0A is
// binary 10 10, so tag 2 (TypeSpec) and row 2. Tag 3 and an unreadable integer both give the nil
// handle 0.
TEST(BlobReaderTest, ReadTypeHandle) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint32_t handle;
  };
  const Case kCases[] = {
      {{0x04}, 0x02000001},  // TypeDef 1
      {{0x05}, 0x01000001},  // TypeRef 1
      {{0x0A}, 0x1B000002},  // TypeSpec 2
      {{0x07}, 0},           // tag 3
      {{0xE0}, 0},           // invalid integer
      // 0x1FFFFFFD: the row 0x7FFFFFF is not masked and covers the table bits.
      {{0xDF, 0xFF, 0xFF, 0xFD}, 0x07FFFFFF},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.handle);
    BlobReader reader(MemoryBlock(c.bytes.data(), static_cast<int32_t>(c.bytes.size())));
    EXPECT_EQ(reader.ReadTypeHandle().Value(), c.handle);
  }
}

// The value has NULs at positions 1, 6 and 7, and decoding must run through them to all 8 units.
// The expected text needs its explicit length for the same reason.
TEST(Utf8ValueTest, AttributeValueDecodesWhole) {
  const std::vector<uint8_t> value = {0x01, 0x00, 0x03, 0x41, 0x42, 0x43, 0x00, 0x00};
  EXPECT_EQ(DecodeUtf8(value), std::u16string(u"\u0001\u0000\u0003ABC\u0000\u0000", 8));
}

}  // namespace
}  // namespace tarvel::testing
