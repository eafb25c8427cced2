#include "platform/Sha1.h"

#include <nettle/sha1.h>

namespace tarvel::platform {

std::array<uint8_t, 20> Sha1(std::span<const uint8_t> message) {
  static_assert(SHA1_DIGEST_SIZE == 20);
  sha1_ctx context;
  sha1_init(&context);
  sha1_update(&context, message.size(), message.data());
  std::array<uint8_t, 20> digest{};
  sha1_digest(&context, digest.size(), digest.data());
  return digest;
}

}  // namespace tarvel::platform
