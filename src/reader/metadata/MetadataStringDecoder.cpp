#include "reader/metadata/MetadataStringDecoder.h"

#include <vector>

#include "reader/pe/Throw.h"
#include "reader/pe/Utf8Decoder.h"

namespace tarvel {

namespace {

class Utf8Encoding final : public Encoding {
 public:
  std::u16string GetString(std::span<const uint8_t> bytes) const override { return DecodeUtf8(bytes); }
  bool IsUtf8() const noexcept override { return true; }
};

}  // namespace

const Encoding& Encoding::Utf8() {
  static const Utf8Encoding utf8;
  return utf8;
}

MetadataStringDecoder::MetadataStringDecoder(const Encoding* encoding) : encoding_(encoding) {
  if (encoding == nullptr) Throw::ArgumentNull("encoding");
}

std::u16string MetadataStringDecoder::GetString(std::span<const uint8_t> bytes) const {
  return encoding_->GetString(bytes);
}

const MetadataStringDecoder& MetadataStringDecoder::DefaultUTF8() {
  static const MetadataStringDecoder decoder(&Encoding::Utf8());
  return decoder;
}

std::u16string DecodeUtf8(std::span<const uint8_t> bytes, std::span<const uint8_t> prefix,
                          const MetadataStringDecoder& decoder) {
  if (prefix.empty()) {
    if (bytes.empty()) return {};
    return decoder.GetString(bytes);
  }
  // The prefix and the bytes are decoded as one sequence.
  std::vector<uint8_t> joined;
  joined.reserve(prefix.size() + bytes.size());
  joined.insert(joined.end(), prefix.begin(), prefix.end());
  joined.insert(joined.end(), bytes.begin(), bytes.end());
  return decoder.GetString(joined);
}

}  // namespace tarvel
