#include "reader/pe/Utf8Decoder.h"

namespace tarvel {

namespace {

// The range the second byte of a sequence must fall in, by lead byte
// (Unicode Table 3-7); later bytes are always 80..BF.
struct LeadRule {
  int trail_count;
  uint8_t second_low;
  uint8_t second_high;
};

constexpr LeadRule RuleFor(uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {1, 0x80, 0xBF};
  if (lead == 0xE0) return {2, 0xA0, 0xBF};
  if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) return {2, 0x80, 0xBF};
  if (lead == 0xED) return {2, 0x80, 0x9F};
  if (lead == 0xF0) return {3, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {3, 0x80, 0xBF};
  if (lead == 0xF4) return {3, 0x80, 0x8F};
  return {0, 0, 0};  // 80..BF, C0, C1, F5..FF cannot start a sequence
}

}  // namespace

std::u16string DecodeUtf8(std::span<const uint8_t> bytes) {
  // Never more code units than bytes: written in place, cut to size at the end.
  std::u16string text(bytes.size(), u'\0');
  size_t length = 0;
  const auto put = [&](char16_t unit) { text[length++] = unit; };
  const size_t size = bytes.size();
  size_t i = 0;
  while (i < size) {
    const uint8_t lead = bytes[i];
    if (lead < 0x80) {
      put(lead);
      ++i;
      continue;
    }
    const LeadRule rule = RuleFor(lead);
    if (rule.trail_count == 0) {
      put(u'\uFFFD');
      ++i;
      continue;
    }
    char32_t code_point = lead & (rule.trail_count == 1 ? 0x1Fu : rule.trail_count == 2 ? 0x0Fu : 0x07u);
    size_t next = i + 1;
    int fitted = 0;
    while (fitted < rule.trail_count && next < size) {
      const uint8_t trail = bytes[next];
      const uint8_t low = fitted == 0 ? rule.second_low : uint8_t{0x80};
      const uint8_t high = fitted == 0 ? rule.second_high : uint8_t{0xBF};
      if (trail < low || trail > high) break;
      code_point = (code_point << 6) | (trail & 0x3Fu);
      ++fitted;
      ++next;
    }
    if (fitted < rule.trail_count) {
      // The start and the bytes that fitted make one maximal subpart.
      put(u'\uFFFD');
      i = next;
      continue;
    }
    if (code_point >= 0x10000) {
      code_point -= 0x10000;
      put(static_cast<char16_t>(0xD800 + (code_point >> 10)));
      put(static_cast<char16_t>(0xDC00 + (code_point & 0x3FF)));
    } else {
      put(static_cast<char16_t>(code_point));
    }
    i = next;
  }
  text.resize(length);
  return text;
}

}  // namespace tarvel
