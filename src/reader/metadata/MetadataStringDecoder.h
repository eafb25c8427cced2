#pragma once

// The decoder of the UTF-8 bytes of #Strings entries and the version string,
// and the text encoding it holds.

#include <cstdint>
#include <span>
#include <string>

namespace tarvel {

// A text encoding as the string decoder holds it.
class Encoding {
 public:
  virtual ~Encoding() = default;
  // The text of exactly these bytes in this encoding.
  virtual std::u16string GetString(std::span<const uint8_t> bytes) const = 0;
  // Whether this is UTF-8: a MetadataReader takes only a decoder over UTF-8.
  virtual bool IsUtf8() const noexcept = 0;

  // The process-wide UTF-8 encoding (DecodeUtf8).
  static const Encoding& Utf8();
};

// Turns the UTF-8 bytes of #Strings entries and the version string into text.
class MetadataStringDecoder {
 public:
  // Raises ArgumentNullException for "encoding" when `encoding` is absent.
  constexpr explicit MetadataStringDecoder(const tarvel::Encoding* encoding) : encoding_(encoding) {
    if (encoding == nullptr) FailWithoutEncoding();
  }
  virtual ~MetadataStringDecoder() = default;

  // The encoding it holds.
  const tarvel::Encoding& Encoding() const noexcept { return *encoding_; }

  // The encoding's decoding of exactly these bytes.
  virtual std::u16string GetString(std::span<const uint8_t> bytes) const;

  // One process-wide instance over the UTF-8 encoding. It is constant data,
  // made before any code runs, so asking for it costs no test of whether it
  // is made yet; readers ask for every name they compare.
  static const MetadataStringDecoder& DefaultUTF8() noexcept { return kDefaultUtf8; }

 private:
  [[noreturn]] static void FailWithoutEncoding();

  static const MetadataStringDecoder kDefaultUtf8;
  const tarvel::Encoding* encoding_;
};

// EncodingHelper.DecodeUtf8: the prefix (when not empty) followed by the
// bytes, decoded as one sequence; an empty total gives the empty text without
// asking the decoder.
std::u16string DecodeUtf8(std::span<const uint8_t> bytes, std::span<const uint8_t> prefix,
                          const MetadataStringDecoder& decoder);

}  // namespace tarvel
