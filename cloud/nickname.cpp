/*
 * Checks a nickname, returning the message to show when it is refused or nullopt when it is
 * accepted. The whole string is decoded into code points first, so that the joiner rule can look
 * at both neighbours of a character.
 */
#include "cloud/nickname.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <vector>

namespace lark::cloud {
namespace {

constexpr UChar32 kZeroWidthJoiner = 0x200D;
constexpr UChar32 kBrailleBlank = 0x2800;

bool emoji_like(UChar32 c) {
  // Pictographs are "other symbols"; skin tones and the emoji presentation selector join them.
  return u_charType(c) == U_OTHER_SYMBOL || (c >= 0x1F3FB && c <= 0x1F3FF) || c == 0xFE0F;
}

bool visible(UChar32 c) {
  // Whitespace, default-ignorable characters, the blank braille cell and combining marks are
  // allowed, but do not count as visible.
  if (u_isUWhiteSpace(c) || u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) || c == kBrailleBlank)
    return false;
  int8_t type = u_charType(c);
  return type != U_NON_SPACING_MARK && type != U_ENCLOSING_MARK;
}

}  // namespace

std::optional<std::string> nickname_problem(std::string_view nickname) {
  std::vector<UChar32> chars;
  for (int32_t i = 0, n = static_cast<int32_t>(nickname.size()); i < n;) {
    UChar32 c;
    U8_NEXT(nickname.data(), i, n, c);
    // U8_NEXT yields a negative value for malformed UTF-8, which gets the same message as a
    // control character.
    if (c < 0) return "昵称不能包含控制字符或不可见字符";
    chars.push_back(c);
  }
  bool any_visible = false;
  for (std::size_t i = 0; i < chars.size(); ++i) {
    UChar32 c = chars[i];
    switch (u_charType(c)) {
      case U_FORMAT_CHAR:
        // The joiner inside an emoji sequence (👨‍👩‍👧) is part of the picture; anywhere else it hides.
        if (c == kZeroWidthJoiner && i > 0 && i + 1 < chars.size() && emoji_like(chars[i - 1]) &&
            emoji_like(chars[i + 1]))
          break;
        [[fallthrough]];
      case U_CONTROL_CHAR:
      case U_LINE_SEPARATOR:
      case U_PARAGRAPH_SEPARATOR:
      case U_PRIVATE_USE_CHAR:
      case U_SURROGATE:
      case U_UNASSIGNED:
        return "昵称不能包含控制字符或不可见字符";
      default:
        break;
    }
    // A joiner that passed is still default-ignorable, so it does not count as visible.
    any_visible = any_visible || visible(c);
  }
  // An empty nickname passes here; only a non-empty one with nothing visible is refused, e.g. a
  // lone space or U+2800.
  if (!chars.empty() && !any_visible) return "昵称不能只有空白";
  return std::nullopt;
}

}  // namespace lark::cloud
