#include "text/phrase_set.h"

#include <algorithm>

#include "text/unicode_chars.h"

namespace lark::text {

PhraseSet::PhraseSet(std::span<const std::string_view> phrases) : phrases_(phrases.first(std::min<std::size_t>(phrases.size(), 32))) {
  for (std::size_t k = 0; k < phrases_.size(); ++k) {
    std::size_t i = 0;
    const char32_t c = next_char(phrases_[k], i);
    first_[k] = c;
    if (c < 0x10000) first_chars_[c >> 6] |= std::uint64_t{1} << (c & 63);
  }
}

std::uint32_t PhraseSet::match_at(std::string_view text, std::size_t pos, char32_t c) const {
  std::uint32_t found = 0;
  const std::string_view rest = text.substr(pos);
  for (std::size_t k = 0; k < phrases_.size(); ++k) {
    if (first_[k] == c && rest.starts_with(phrases_[k])) found |= std::uint32_t{1} << k;
  }
  return found;
}

std::uint32_t PhraseSet::find_all(std::string_view text) const {
  std::uint32_t found = 0;
  for (std::size_t i = 0; i < text.size();) {
    // No phrase starts with an ASCII character; continuation bytes start none either.
    if (static_cast<unsigned char>(text[i]) < 0xC0) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    const char32_t c = next_char(text, i);
    if (may_start(c)) found |= match_at(text, start, c);
  }
  return found;
}

}  // namespace lark::text
