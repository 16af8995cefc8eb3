// Unicode white-space trimming and lossy UTF-8 decoding.
#include <gtest/gtest.h>

#include "lib/utf8_text.h"

namespace lark {
namespace {

TEST(TrimUnicodeSpace, BothEnds) {
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"", ""},
      {"  \t\r\n", ""},
      {" https://a.example/ ", "https://a.example/"},
      {"\u3000全角\u3000", "全角"},
      {"\u00A0\u2003x\u2028\u0085", "x"},
      {"\u200Bx", "\u200Bx"},  // zero-width space is not White_Space
      {"a b", "a b"},
      {"😀 ", "😀"},
      {"\xE3\x80 x", "\xE3\x80 x"},  // a truncated ideographic space is not white space
      {" \xFF ", "\xFF"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(trim_unicode_space(in), out) << in;
}

TEST(DecodeUtf8Lossy, EachMaximalIllFormedSubsequenceBecomesOneReplacement) {
  const std::string R = "\uFFFD";
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"plain ascii", "plain ascii"},
      {"你好，世界😀", "你好，世界😀"},
      {"\xE4\xBD", R},                              // truncated 你
      {"\xE4\xBDx", R + "x"},                       // truncated, then ASCII
      {"\x80\x80", R + R},                          // stray continuation bytes
      {"\xC0\xAF", R + R},                          // overlong
      {"\xED\xA0\x80", R + R + R},                  // surrogate
      {"\xF4\x90\x80\x80", R + R + R + R},          // above U+10FFFF
      {"\xF0\x9F\x98", R},                          // truncated emoji
      {"a\xFF" "b", "a" + R + "b"},
      {"\xE4\xBD\n", R + "\n"},
  };
  for (const auto& [in, out] : rows) {
    EXPECT_EQ(decode_utf8_lossy(in), out) << in;
    EXPECT_EQ(is_valid_utf8(in), in == out) << in;
  }
}

}  // namespace
}  // namespace lark
