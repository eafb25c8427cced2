/*
 * Supplies the built-in UTF-8 encoding and the default decoder over it, and joins an optional
 * prefix to stored bytes before decoding. The joined bytes go to the decoder's virtual GetString,
 * whose base version forwards to the encoding it holds.
 */
#include "reader/metadata/MetadataStringDecoder.h"

#include <vector>

#include "reader/pe/Throw.h"
#include "reader/pe/Utf8Decoder.h"

namespace tarvel {

namespace Throw = detail::Throw;

namespace {

class Utf8Encoding final : public Encoding {
 public:
  constexpr Utf8Encoding() = default;
  std::u16string GetString(std::span<const uint8_t> bytes) const override { return DecodeUtf8(bytes); }
  bool IsUtf8() const noexcept override { return true; }
};

constinit const Utf8Encoding kUtf8;

}  // namespace

const Encoding& Encoding::Utf8() { return kUtf8; }

// The address of kUtf8 is a constant, so the constructor's null test is settled at compile time.
constinit const MetadataStringDecoder MetadataStringDecoder::kDefaultUtf8(&kUtf8);

void MetadataStringDecoder::FailWithoutEncoding() { Throw::ArgumentNull("encoding"); }

std::u16string MetadataStringDecoder::GetString(std::span<const uint8_t> bytes) const {
  return encoding_->GetString(bytes);
}

std::u16string DecodeUtf8(std::span<const uint8_t> bytes, std::span<const uint8_t> prefix,
                          const MetadataStringDecoder& decoder) {
  if (prefix.empty()) {
    if (bytes.empty()) return {};
    return decoder.GetString(bytes);
  }
  // The prefix and the bytes are decoded as one sequence.
  std::vector<uint8_t> joined;
  // A multi-byte character may begin in the prefix and end in the bytes; decoding the halves apart
  // would split it.
  joined.reserve(prefix.size() + bytes.size());
  joined.insert(joined.end(), prefix.begin(), prefix.end());
  joined.insert(joined.end(), bytes.begin(), bytes.end());
  return decoder.GetString(joined);
}

}  // namespace tarvel
