// The one UTF-8 module: validation, reading, white space, trimming and lossy decoding.
#include <gtest/gtest.h>

#include "base/utf8.h"

#include <cstdint>
#include <string>
#include <vector>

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

// Every reading of one input agrees: what is valid, which characters a forward read sees, the last
// of them, and how the white space at the ends is trimmed.
TEST(Utf8, OneReadingOfValidEdgeAndInvalidInput) {
  struct Row {
    const char* name;
    std::string bytes;
    bool valid;
    std::u32string chars;
    std::string trimmed;
  };
  const std::vector<Row> rows = {
      {"empty", "", true, U"", ""},
      {"Chinese", "春眠不觉晓", true, U"春眠不觉晓", "春眠不觉晓"},
      {"full-width punctuation", "\u3000“你好，世界！”。\u3000", true, U"\u3000“你好，世界！”。\u3000", "“你好，世界！”。"},
      {"emoji with joiner", "👩‍💻 ", true, U"👩\u200D💻 ", "👩‍💻"},
      {"NUL is a character", std::string("a\0b", 3), true, std::u32string(U"a\0b", 3), std::string("a\0b", 3)},
      {"highest code point", "\xF4\x8F\xBF\xBF", true, U"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
      {"no-break spaces", "\u00A0\u202F词\u205F", true, U"\u00A0\u202F词\u205F", "词"},
      {"stray continuation", "\x80好", false, U"\uFFFD好", "\x80好"},
      {"truncated at the end", "好 \xE5\xA5", false, U"好 \uFFFD", "好 \xE5\xA5"},
      {"overlong slash", "\xC0\xAF", false, U"\uFFFD\uFFFD", "\xC0\xAF"},
      {"surrogate", " \xED\xA0\x80 ", false, U" \uFFFD\uFFFD\uFFFD ", "\xED\xA0\x80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, U"\uFFFD\uFFFD\uFFFD\uFFFD", "\xF4\x90\x80\x80"},
      {"byte FF", "\xFF", false, U"\uFFFD", "\xFF"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(is_valid_utf8(row.bytes), row.valid) << row.name;
    std::u32string read;
    for (std::size_t i = 0; i < row.bytes.size();) read += next_char(row.bytes, i);
    EXPECT_TRUE(read == row.chars) << row.name;
    if (!row.bytes.empty()) EXPECT_EQ(last_char(row.bytes), row.chars.back()) << row.name;
    EXPECT_EQ(trim_unicode_space(row.bytes), row.trimmed) << row.name;
    // The lossy text holds exactly the characters read, and is valid.
    const std::string lossy = decode_utf8_lossy(row.bytes);
    EXPECT_TRUE(is_valid_utf8(lossy)) << row.name;
    std::u32string reread;
    for (std::size_t i = 0; i < lossy.size();) reread += next_char(lossy, i);
    EXPECT_TRUE(reread == row.chars) << row.name;
  }
}

TEST(Utf8, WhiteSpaceIsTheUnicodeProperty) {
  for (char32_t c : {U'\t', U'\n', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680', U'\u2000', U'\u200A', U'\u2028',
                     U'\u2029', U'\u202F', U'\u205F', U'\u3000'})
    EXPECT_TRUE(is_unicode_white_space(c)) << static_cast<std::uint32_t>(c);
  for (char32_t c : {U'a', U'\u200B', U'\uFEFF', U'\u180E', U'\uFFFD', U'，', U'\U0001F600'})
    EXPECT_FALSE(is_unicode_white_space(c)) << static_cast<std::uint32_t>(c);
}

}  // namespace
}  // namespace lark
