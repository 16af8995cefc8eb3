// The import cleaner and the weighted word count, as tables of input and expected output.
#include "text/clean.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lark {
namespace {

using namespace std::string_literals;

std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

struct CountRow {
  std::string input;
  std::uint64_t expected;
};

TEST(WordCount, WeighsCjkWordsAndOtherCharacters) {
  const std::vector<CountRow> rows = {
      // valid
      {"中", 2},                    // 1.6
      {"中文", 3},                  // 3.2
      {"a-b", 3},                   // two words, one other: 2.5 goes away from zero
      {"hello world", 2},
      {"你好，world!", 5},          // 3.2 + 1 + 1.0
      {"  ", 0},
      {"", 0},
      {"abc123def", 1},             // letters and digits mixed are one word
      {"Ελληνικά русский", 2},      // any alphabetic script
      {"ひらがなカタカナ", 13},      // kana weighs like ideographs: 12.8
      {"한국어", 5},                 // Hangul syllables: 4.8
      {"𠀀𠀁", 1},                  // an ideograph outside the weighted ranges is a word character
      {"Ⅻ½٣", 1},                   // Nl, No and Nd are word characters
      {"　中　", 2},                 // the ideographic space is white space
      {"，。！？“”", 3},            // full-width punctuation weighs a half: 3.0
      {"😀😀😀", 2},                  // emoji are other: 1.5
      {"x\u00A0y\u2003z", 3},       // no-break and em spaces separate words
      // invalid UTF-8: each ill-formed sequence reads as one U+FFFD, an "other" character
      {"\xff", 1},
      {"ab\xc3", 2},                // truncated sequence ends the word: 1 + 0.5
      {"\xed\xa0\x80", 2},          // an encoded surrogate: three ill-formed bytes, 1.5
      {"\xe4\xb8", 1},              // a cut-off "中"
      {"a\0b"s, 3},                 // NUL is an other character
  };
  for (const auto& row : rows) EXPECT_EQ(word_count(row.input), row.expected) << row.input;
}

TEST(WordCount, HugeInputsOfOneCharacter) {
  EXPECT_EQ(word_count(std::string(10 << 20, 'a')), 1u);
  EXPECT_EQ(word_count(std::string(10 << 20, ' ')), 0u);
  EXPECT_EQ(word_count(repeat("中", 3'000'000)), 4'800'000u);
  EXPECT_EQ(word_count(std::string(10 << 20, '\xff')), 5u << 20);
}

struct CleanRow {
  std::string name;
  std::string input;
  std::string text;
  std::vector<std::string> hits = {};
  std::uint64_t removed = 0;
};

// A paragraph of more than 30 word-count units around a phrase.
std::string long_line(std::string_view phrase) { return "这篇文章写得很好，内容翔实，" + std::string(phrase) + "可以看到更多的分析和数据资料。"; }

TEST(Clean, BlankLinesAndSeparators) {
  const std::vector<CleanRow> rows = {
      {"empty", "", ""},
      {"blank runs become one", "\n\n第一段\n\n\n\n第二段\n\n", "第一段\n\n第二段"},
      {"crlf and indentation", "\r\n　　第一段 \r\n\t第二段\r\n", "第一段\n第二段"},
      {"only separators", "——\n***\n---\n", ""},
      {"em dash runs", "第一段\n——\n———\n—————\n第二段", "第一段\n第二段"},
      {"a lone em dash stays", "第一段\n—\n第二段", "第一段\n—\n第二段"},
      {"four asterisks leave one", "****", "****"},
      {"tokens with spaces", "第一段\n*** --- ***\n第二段", "第一段\n第二段"},
      {"dropped line clears the blank flag", "第一段\n\n*** --- ***\n\n第二段", "第一段\n\n\n第二段"},
      {"each token kind", "a\n===\n···\n▌\n▌▌ ===\nb", "a\nb"},
      {"em dash run inside text stays", "前——后", "前——后"},
      {"separator with words stays", "--- 完 ---", "--- 完 ---"},
      {"mixed runs", "—*—", "—*—"},
      {"tokens removed in order", "-***--", ""},  // "***" goes first, leaving "---", which goes next
      {"one pass per token", "**---*", "**---*"},  // "***" appears only after "---" has gone
      {"markers on kept lines stay", "# 标题\n> 引用的一句话\n- 列表", "# 标题\n> 引用的一句话\n- 列表"},
      {"markup is not parsed", "<p>段落</p>", "<p>段落</p>"},
      {"final line without newline", "第一段\n\n第二段", "第一段\n\n第二段"},
      {"a lone carriage return is white space", "第一段\r", "第一段"},
  };
  for (const auto& row : rows) {
    CleanResult r = clean(row.input);
    EXPECT_EQ(r.text, row.text) << row.name;
    EXPECT_EQ(r.promo_hits, row.hits) << row.name;
    EXPECT_EQ(r.removed, row.removed) << row.name;
  }
}

TEST(Clean, PromotionalLines) {
  const std::string kept = long_line("阅读原文");
  ASSERT_GE(word_count(kept), 30u);
  const std::vector<CleanRow> rows = {
      {"short line is dropped and counted", "正文\n扫码关注我们\n", "正文", {}, 1},
      {"headings go whatever their length", "## 推荐阅读\n# 相关阅读：" + long_line("") + "\n正文", "正文", {}, 2},
      {"long line stays and is reported once", kept + "\n\n" + kept, kept + "\n\n" + kept, {"阅读原文"}, 0},
      {"first phrase of the list counts", long_line("扫码关注公众号"), long_line("扫码关注公众号"), {"关注公众号"}, 0},
      {"judged without the quote marker", "> 关注公众号\n> 引用的一句话", "> 引用的一句话", {}, 1},
      {"full-width colon only", "来源:网络\n来源：网络", "来源:网络", {}, 1},
      {"triangle caption", "▲ 图片来自网络", "", {}, 1},
      {"hits sorted by bytes", long_line("▲") + "\n" + long_line("侵删") + "\n" + long_line("加微信"),
       long_line("▲") + "\n" + long_line("侵删") + "\n" + long_line("加微信"), {"▲", "侵删", "加微信"}, 0},
      {"promotional line clears the blank flag", "a\n\n扫码\n\nb", "a\n\n\nb", {}, 1},
  };
  for (const auto& row : rows) {
    CleanResult r = clean(row.input);
    EXPECT_EQ(r.text, row.text) << row.name;
    EXPECT_EQ(r.promo_hits, row.hits) << row.name;
    EXPECT_EQ(r.removed, row.removed) << row.name;
  }
}

TEST(Clean, PromotionalThresholdIsThirtyUnitsOfTheCoreText) {
  // "关注我们" weighs 6.4; pad with Latin words to land just below and on the threshold.
  const std::string below = "关注我们" + repeat(" w", 23);  // 6.4 + 23 = 29.4 -> 29
  const std::string at = "关注我们" + repeat(" w", 24);     // 6.4 + 24 = 30.4 -> 30
  ASSERT_EQ(word_count(below), 29u);
  ASSERT_EQ(word_count(at), 30u);
  EXPECT_EQ(clean(below).removed, 1u);
  EXPECT_EQ(clean(at).text, at);
  // Markers do not count towards the line's weight: the core text is judged.
  EXPECT_EQ(clean("> > " + below).removed, 1u);
  EXPECT_EQ(clean("> " + at).promo_hits, std::vector<std::string>{"关注我们"});
}

TEST(Clean, BadInputYieldsAResult) {
  // EXPECT_TRUE on the huge ones: a failure should not print megabytes.
  const std::string mb10 = std::string(10 << 20, 'x');
  EXPECT_TRUE(clean(mb10).text == mb10);  // a single line of 10 MB
  EXPECT_EQ(clean(repeat("—", 3 << 20)).text, "");
  EXPECT_EQ(clean(repeat("\n", 1 << 20)).text, "");
  EXPECT_EQ(clean(repeat("*", 3 << 18)).text, "");
  const std::string stars = repeat("*", 1 << 20);  // 2^20 mod 3 is 1: one "*" is left, the line stays
  EXPECT_TRUE(clean(stars).text == stars);
  CleanResult invalid = clean("\xff\xfe\n扫码\n\xed\xa0\x80 \n中\0文"s);
  EXPECT_EQ(invalid.text, "\xff\xfe\n\xed\xa0\x80\n中\0文"s);  // ill-formed bytes pass through unchanged
  EXPECT_EQ(invalid.removed, 1u);
}

}  // namespace
}  // namespace lark
