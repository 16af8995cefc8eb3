/*
 * Implements the UTF-8 helpers on ICU's U8_NEXT macros, so validation, backward reading, trimming
 * and lossy decoding agree with next_char on where characters start and which bytes are
 * ill-formed.
 */
#include "base/utf8.h"

#include <unicode/uchar.h>

namespace lark {

bool is_valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t n = bytes.size();
  for (std::size_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    if (c < 0) return false;
  }
  return true;
}

bool is_unicode_white_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

char32_t last_char(std::string_view s, std::size_t* start) {
  // A character starts at the last byte that is not a continuation byte (at most three back); if
  // the forward read from there does not end at the end, the final bytes are strays.
  std::size_t from = s.size() - 1;
  while (from > 0 && s.size() - from < 4 && (static_cast<std::uint8_t>(s[from]) & 0xC0) == 0x80) --from;
  std::size_t i = from;
  char32_t c = next_char(s, i);
  // For "a\x80\x80" the scan backs up to 'a', whose forward read ends at 1 rather than 3, so the
  // final byte alone is reported as U+FFFD starting at 2.
  if (i != s.size()) {
    from = s.size() - 1;
    c = U'\uFFFD';
  }
  if (start != nullptr) *start = from;
  return c;
}

std::string_view trim_unicode_space_end(std::string_view text) {
  while (!text.empty()) {
    std::size_t start = 0;
    if (!is_unicode_white_space(last_char(text, &start))) break;
    // Removes the whole last character, three bytes for U+3000, before looking at the new last
    // one.
    text.remove_suffix(text.size() - start);
  }
  return text;
}

std::string_view trim_unicode_space(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t next = i;
    if (!is_unicode_white_space(next_char(text, next))) break;
    i = next;
  }
  return trim_unicode_space_end(text.substr(i));
}

std::string decode_utf8_lossy(std::string_view bytes) {
  // Well-formed input is copied whole, skipping the per-character loop.
  if (is_valid_utf8(bytes)) return std::string(bytes);
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  const auto* p = reinterpret_cast<const std::uint8_t*>(bytes.data());
  const std::size_t n = bytes.size();
  std::string out;
  out.reserve(n + 8);
  for (std::size_t i = 0; i < n;) {
    const std::size_t from = i;
    UChar32 c;
    U8_NEXT(p, i, n, c);
    // U8_NEXT gives a negative code and steps past an ill-formed subsequence, so each one becomes
    // exactly one replacement, as next_char reads it.
    if (c < 0) {
      out += kReplacement;
    } else {
      out.append(bytes.substr(from, i - from));
    }
  }
  return out;
}

}  // namespace lark
