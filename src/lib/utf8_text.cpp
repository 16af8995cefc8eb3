/*
 * Trims Unicode white space and replaces ill-formed bytes with U+FFFD. Both rely on
 * sequence_length, which gives the length of the sequence at an offset or how many bad bytes to
 * skip, and on decode_at for the code point.
 */
#include "lib/utf8_text.h"

#include <cstdint>

namespace lark {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at s[i], or 0 when it is ill-formed; `bad` is then
// the length of its maximal ill-formed subsequence (at least 1).
std::size_t sequence_length(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto b = static_cast<std::uint8_t>(s[i]);
  bad = 1;
  if (b < 0x80) return 1;
  std::size_t need;
  // lo and hi bound only the first continuation byte: E0 and F0 raise lo to reject overlong forms,
  // ED lowers hi to exclude surrogates, and F4 lowers it to stay at or below U+10FFFF.
  std::uint8_t lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;  // surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  std::size_t j = i + 1;
  for (std::size_t k = 0; k < need; ++k, ++j) {
    if (j >= s.size()) break;
    const auto c = static_cast<std::uint8_t>(s[j]);
    if (c < lo || c > hi) break;
    lo = 0x80;
    hi = 0xBF;
  }
  // Example: E2 82 followed by 'A' stops at j = i + 2, so bad is 2 and one U+FFFD replaces both
  // bytes before the 'A'.
  if (j - i == need + 1) return need + 1;
  bad = j - i;
  return 0;
}

char32_t decode_at(std::string_view s, std::size_t i, std::size_t n) {
  const auto b = static_cast<std::uint8_t>(s[i]);
  if (n == 1) return b;
  // Keeps the lead byte's payload bits: for n = 3 the mask is 0xFF >> 4 = 0x0F.
  char32_t c = b & (0xFF >> (n + 1));
  for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<std::uint8_t>(s[i + k]) & 0x3F);
  return c;
}

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t bad = 0;
  while (!text.empty()) {
    std::size_t n = sequence_length(text, 0, bad);
    if (n == 0 || !is_space(decode_at(text, 0, n))) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    // Step back to the start of the last character (at most three continuation bytes).
    std::size_t start = text.size() - 1;
    // Looking back at most three bytes keeps a run of stray continuation bytes from being read as
    // one character; trimming stops unless that start reads as a sequence ending exactly at the
    // end.
    while (start > 0 && text.size() - start < 4 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80)
      --start;
    std::size_t n = sequence_length(text, start, bad);
    if (n == 0 || start + n != text.size() || !is_space(decode_at(text, start, n))) break;
    text.remove_suffix(n);
  }
  return text;
}

std::string decode_utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  std::size_t bad = 0;
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t n = sequence_length(bytes, i, bad);
    if (n == 0) {
      out += kReplacement;
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace lark
