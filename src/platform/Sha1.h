#pragma once

// SHA-1 (FIPS 180-4) from the system's cryptography library: nettle on
// POSIX, BCrypt on Windows.

#include <array>
#include <cstdint>
#include <span>

namespace tarvel::platform {

// The 20-byte SHA-1 digest of `message`. Raises InvalidOperationException
// when the system's library refuses the hash (Windows only).
std::array<uint8_t, 20> Sha1(std::span<const uint8_t> message);

}  // namespace tarvel::platform
