// UTF-8 for the whole core, on ICU's UTF-8 macros: validation, reading one character at a time,
// Unicode white space, trimming and lossy decoding, all with one reading of ill-formed input.
//
// Well-formed means strict UTF-8: no overlong form, no encoded surrogate, nothing above U+10FFFF;
// NUL is a character like any other. Reading never stops at ill-formed bytes: each maximal
// ill-formed subsequence (a stray continuation byte, a truncated sequence, a surrogate, an
// overlong form, a byte above F4) reads as one U+FFFD, as the WHATWG decoder does, and is never
// white space.
//
// Pure functions, safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <unicode/utf8.h>

namespace lark {

// Reads the character starting at s[i] and moves i past it; U+FFFD for an ill-formed subsequence.
// Inline: the text tools call it for every character of an article.
inline char32_t next_char(std::string_view s, std::size_t& i) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const std::size_t n = s.size();
  UChar32 c;
  U8_NEXT_OR_FFFD(p, i, n, c);
  return static_cast<char32_t>(c);
}

bool is_valid_utf8(std::string_view bytes);

// The Unicode White_Space property (U+3000 and the no-break spaces included, U+200B not).
bool is_unicode_white_space(char32_t c);

// The character that ends `s`, as a forward read would see it (U+FFFD when the final bytes are
// ill-formed), and where it starts. `s` must not be empty.
char32_t last_char(std::string_view s, std::size_t* start = nullptr);

// `text` without White_Space characters at either end, or at its end.
std::string_view trim_unicode_space(std::string_view text);
std::string_view trim_unicode_space_end(std::string_view text);

// `bytes` with each maximal ill-formed subsequence replaced by U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace lark
