// A fixed list of phrases searched for in one pass over a text.
//
// Internal to the text tools. Finding which of twenty-odd phrases occur takes a single scan
// instead of one substring search per phrase: a bitmap of the phrases' first characters filters
// the positions worth comparing, and a scan that already decodes the text can ask at each
// character. Matching compares bytes, so it agrees with a plain substring search; since every
// phrase is valid UTF-8 and a decoder never swallows a lead byte, a byte match is also a match
// of whole characters. Immutable after construction; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace lark::text {

class PhraseSet {
 public:
  // At most 32 phrases, each valid UTF-8 starting with a non-ASCII character of the Basic
  // Multilingual Plane. The phrases must outlive the set.
  explicit PhraseSet(std::span<const std::string_view> phrases);

  // Whether some phrase starts with the character c.
  bool may_start(char32_t c) const { return c < 0x10000 && (first_chars_[c >> 6] >> (c & 63) & 1); }

  // Bit k is set when phrase k starts at text[pos], a character whose value is c.
  std::uint32_t match_at(std::string_view text, std::size_t pos, char32_t c) const;

  // Bit k is set when phrase k occurs somewhere in `text`.
  std::uint32_t find_all(std::string_view text) const;

 private:
  std::span<const std::string_view> phrases_;
  std::array<char32_t, 32> first_{};               // each phrase's first character
  std::array<std::uint64_t, 1024> first_chars_{};  // one bit per BMP character
};

}  // namespace lark::text
