// UTF-8 helpers of the network commands: trimming Unicode white space and lossy decoding.
//
// Pure functions, safe on any thread.
#pragma once

#include <string>
#include <string_view>

#include "lib/utf8_check.h"  // is_valid_utf8

namespace lark {

// `text` without the characters of the Unicode White_Space property at either end. Bytes that are
// not valid UTF-8 are not white space.
std::string_view trim_unicode_space(std::string_view text);


// `bytes` decoded as UTF-8: each maximal ill-formed subsequence (a stray continuation byte, a
// truncated sequence, a surrogate, an overlong form, a byte above F4) becomes one U+FFFD, as the
// WHATWG decoder does.
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace lark
