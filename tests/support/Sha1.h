#pragma once

// SHA-1 (FIPS 180-4), for checking public-key tokens in tests.

#include <array>
#include <cstdint>
#include <span>

namespace tarvel::testing {

std::array<uint8_t, 20> Sha1(std::span<const uint8_t> message);

}  // namespace tarvel::testing
