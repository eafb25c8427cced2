#pragma once

// UTF-8 to UTF-16 as the reader decodes every string and attribute value:
// well-formed sequences per the Unicode Standard's Table 3-7, one U+FFFD per
// maximal ill-formed subpart, U+0000 kept, a byte-order mark kept.

#include <cstdint>
#include <span>
#include <string>

namespace tarvel {

// Decodes all the bytes; no byte ends the text early.
std::u16string DecodeUtf8(std::span<const uint8_t> bytes);

}  // namespace tarvel
