// Reading UTF-8 text one character at a time, and the character properties the text tools use.
//
// Internal to the text tools (clean, inspect); included only by their .cpp files.
//
// Invalid UTF-8 never stops a scan and never crashes one: each maximal ill-formed subsequence
// (a stray continuation byte, a truncated sequence, an encoded surrogate, an overlong form, a
// byte above F4) reads as one U+FFFD, as base/utf8.h reads it. U+FFFD is a symbol: "other" for
// the word count, neither a letter nor white space. The bytes themselves are never rewritten by
// the text tools; the JSON writer (lark::to_text) turns them into U+FFFD when a result leaves the
// core.
//
// All functions are pure and thread-safe; the property table is built once, on first use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/utf8.h"  // next_char, and trimming on the same White_Space

namespace lark::text {

// Property bits of one character.
enum : std::uint8_t {
  kClassMask = 0x03,  // the word-count class, one of the values below
  kClassCjk = 0,
  kClassWord = 1,
  kClassSpace = 2,
  kClassOther = 3,
  kLetterOrDigit = 0x04,  // Alphabetic, or general category Nd, Nl or No
  kWhiteSpace = 0x08,     // White_Space
};

// Properties of the Basic Multilingual Plane, read once from ICU; other planes ask ICU directly.
const std::uint8_t* bmp_properties();
std::uint8_t supplementary_properties(char32_t c);

inline const std::uint8_t* property_table() {
  static const std::uint8_t* const table = bmp_properties();
  return table;
}

// For hot loops: look the table up once with property_table() and pass it in.
inline std::uint8_t properties(const std::uint8_t* table, char32_t c) {
  return c < 0x10000 ? table[c] : supplementary_properties(c);
}

inline std::uint8_t properties(char32_t c) { return properties(property_table(), c); }

inline bool is_white_space(char32_t c) { return properties(c) & kWhiteSpace; }

// The number of characters (an ill-formed subsequence counts as one).
std::size_t char_count(std::string_view s);

// Calls f(line) for each line: pieces split at "\n", a "\r" before the "\n" dropped, no empty
// piece after a final "\n".
template <class F>
void for_each_line(std::string_view s, F&& f) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t nl = s.find('\n', pos);
    if (nl == std::string_view::npos) {
      f(s.substr(pos));
      return;
    }
    std::size_t end = nl;
    if (end > pos && s[end - 1] == '\r') --end;
    f(s.substr(pos, end - pos));
    pos = nl + 1;
  }
}

}  // namespace lark::text
