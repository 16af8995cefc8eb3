#include "text/unicode_chars.h"

#include <array>
#include <memory>

#include <unicode/uchar.h>

namespace lark::text {
namespace {

// The CJK ranges the word count weighs at 1.6: unified ideographs and extension A, hiragana and
// katakana, Hangul syllables. This test comes before every other class.
bool is_weighted_cjk(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x3040 && c <= 0x30FF) ||
         (c >= 0xAC00 && c <= 0xD7AF);
}

std::uint8_t compute_properties(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  const bool numeric = (U_GET_GC_MASK(cp) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
  const bool letter_or_digit = u_isUAlphabetic(cp) || numeric;
  const bool space = u_isUWhiteSpace(cp);
  std::uint8_t cls = is_weighted_cjk(c) ? kClassCjk
                     : letter_or_digit  ? kClassWord
                     : space            ? kClassSpace
                                        : kClassOther;
  return static_cast<std::uint8_t>(cls | (letter_or_digit ? kLetterOrDigit : 0) | (space ? kWhiteSpace : 0));
}

}  // namespace

const std::uint8_t* bmp_properties() {
  // Leaked on purpose: it lives as long as the process, and no destructor runs at exit.
  auto* table = new std::array<std::uint8_t, 0x10000>;
  for (char32_t c = 0; c < 0x10000; ++c) (*table)[c] = compute_properties(c);
  return table->data();
}

std::uint8_t supplementary_properties(char32_t c) { return compute_properties(c); }

std::size_t char_count(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size(); ++count) next_char(s, i);
  return count;
}

}  // namespace lark::text
