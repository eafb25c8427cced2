#include "platform/Sha1.h"

#include "platform/win32/Win32.h"
// After windows.h, which it needs.
#include <bcrypt.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "base/Exceptions.h"

namespace tarvel::platform {

namespace {

constexpr std::string_view kHashRefusedMessage = "The system refused the SHA-1 hash.";

// BCrypt reports success as a non-negative status.
bool Succeeded(NTSTATUS status) { return status >= 0; }

}  // namespace

std::array<uint8_t, 20> Sha1(std::span<const uint8_t> message) {
  std::array<uint8_t, 20> digest{};
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!Succeeded(BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA1_ALGORITHM, nullptr, 0))) {
    throw InvalidOperationException(std::string(kHashRefusedMessage));
  }
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = Succeeded(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0));
  // BCryptHashData takes the input as a non-const pointer but only reads
  // it, and a ULONG length: the message goes in pieces below 4 GiB.
  size_t done = 0;
  while (ok && done < message.size()) {
    const size_t piece = std::min<size_t>(message.size() - done, 0x40000000u);
    ok = Succeeded(BCryptHashData(hash, const_cast<PUCHAR>(message.data() + done), static_cast<ULONG>(piece), 0));
    done += piece;
  }
  ok = ok && Succeeded(BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
  if (hash != nullptr) BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  if (!ok) throw InvalidOperationException(std::string(kHashRefusedMessage));
  return digest;
}

}  // namespace tarvel::platform
