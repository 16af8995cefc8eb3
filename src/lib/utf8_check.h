// Strict UTF-8 validation: no overlong forms, no surrogates, nothing above U+10FFFF.
// NUL bytes are valid characters.
#pragma once

#include <string_view>

namespace lark {

bool is_valid_utf8(std::string_view bytes);

}  // namespace lark
