// The article inspector: rule thresholds at their boundaries, messages, score and plain text.
#include "text/inspect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lark {
namespace {

using namespace std::string_literals;

// Concatenates `s` n times; the tests use it to build exact character counts and repeated
// paragraphs or phrases.
std::string repeat(std::string_view s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// Each "字" is one Han letter, so han(n) adds exactly n to the article's word count.
std::string han(std::size_t n) { return repeat("字", n); }

// `letters` letters in sentences of 50 letters and "。", three sentences (153 characters) to a
// paragraph: long enough to count, too short for any length rule.
std::string body(std::size_t letters) {
  std::string out;
  for (std::size_t i = 1; i <= letters; ++i) {
    out += "字";
    if (i % 50 == 0) out += "。";
    if (i % 150 == 0) out += "\n\n";
  }
  // Closes a trailing partial sentence so the article ends on a full stop and the truncated rule
  // stays quiet; body(10) is ten letters plus "。", while body(0) is empty.
  if (letters % 50 != 0) out += "。";
  return out;
}

// An article with a nine-character title, optionally a subheading, and `letters` letters in all.
std::string article(std::size_t letters, bool subheading = true) {
  std::string head = "# 一个合适长度的标题\n\n";
  // The title's nine letters are counted so the whole article has exactly `letters` letters. For
  // example, article(900) builds body(889) under title and subheading, and the report then gives
  // word_count 900.
  std::size_t used = 9;
  if (subheading) {
    head += "## 小节\n\n";
    // The subheading adds its two letters to the total in the same way.
    used += 2;
  }
  return head + body(letters - used) + "\n\n";
}

// A paragraph of exactly `chars` characters in sentences of 30 ("字" × 29 + "。").
std::string paragraph(std::size_t chars) {
  std::string out;
  // Every 30th character is a full stop, so paragraph(181) holds six "。" and ends on "字". The
  // length includes the stops, and no sentence exceeds 30 characters.
  for (std::size_t i = 1; i <= chars; ++i) out += i % 30 == 0 ? "。" : "字";
  return out;
}

// Rule names in report order; comparing these vectors checks the order of findings as well as
// which ones fired.
std::vector<std::string> rules(const Report& r) {
  std::vector<std::string> out;
  for (const auto& f : r.findings) out.push_back(f.rule);
  return out;
}

// The finding of that rule for `markdown`; one with an empty rule when there is none.
Finding find(const std::string& markdown, std::string_view rule) {
  // Runs a fresh inspect for each lookup and returns the first finding whose rule matches.
  for (auto& f : inspect(markdown).findings) {
    if (f.rule == rule) return f;
  }
  return {};
}

TEST(Inspect, ExamplesWithTheirScores) {
  Report empty = inspect("");
  // ASSERT stops the test here if the rules differ, before findings[0] and findings[1] are read.
  ASSERT_EQ(rules(empty), (std::vector<std::string>{"title_missing", "content_too_short"}));
  EXPECT_EQ(empty.findings[0].message, "没有 H1 标题");
  EXPECT_EQ(empty.findings[0].fix, "公众号标题决定点开率，加一个 # 开头的标题");
  EXPECT_EQ(empty.findings[0].severity, Severity::Block);
  EXPECT_EQ(empty.findings[1].message, "正文约 0 字，偏短");
  EXPECT_EQ(empty.findings[1].fix, "公众号长文更容易被推荐，可补到 800 字以上");
  // The expected scores imply a deduction of 20 for a Block finding and 8 for a Warn finding: 100
  // − 20 − 8 = 72 here, and 100 − 8 − 8 = 84 for `small`.
  EXPECT_EQ(empty.score, 72);
  EXPECT_EQ(empty.word_count, 0);
  // Blocking is set by the Block-level title_missing finding; `small` has only warnings and is not
  // blocking.
  EXPECT_TRUE(empty.blocking);

  Report small = inspect("# 标题\n\n正文。");
  ASSERT_EQ(rules(small), (std::vector<std::string>{"title_too_short", "content_too_short"}));
  EXPECT_EQ(small.findings[0].message, "标题只有 2 字，信息量不足");
  EXPECT_EQ(small.findings[0].fix, "补上主体和关键信息");
  EXPECT_EQ(small.findings[1].message, "正文约 4 字，偏短");
  EXPECT_EQ(small.score, 84);
  EXPECT_FALSE(small.blocking);

  Report good = inspect(article(900));
  EXPECT_EQ(rules(good), std::vector<std::string>{});
  EXPECT_EQ(good.word_count, 900);
  EXPECT_EQ(good.score, 100);
}

// One table case. An empty `message` means the first finding's message is not compared.
struct Row {
  std::string name;
  std::string markdown;
  std::vector<std::string> rules;
  std::string message = {};  // of the first finding, when given
};

void check(const std::vector<Row>& rows) {
  for (const auto& row : rows) {
    Report r = inspect(row.markdown);
    EXPECT_EQ(rules(r), row.rules) << row.name;
    // The message is compared only when one is given and there is a finding; a missing or wrong
    // rule is already reported by the line above.
    if (!row.message.empty() && !r.findings.empty()) EXPECT_EQ(r.findings[0].message, row.message) << row.name;
  }
}

TEST(Inspect, Title) {
  // A subheading and a 900-letter body keep every other rule quiet, so only title rules can fire.
  // The accepted title length is 4 to 30 characters, and the first "# " line is taken even if a
  // longer title follows.
  const std::string rest = "\n\n## 小节\n\n" + body(900);
  check({
      {"30 characters", "# " + han(30) + rest, {}},
      {"31 characters", "# " + han(31) + rest, {"title_too_long"}, "标题 31 字，手机列表页大约只能显示 20 字"},
      {"4 characters", "# " + han(4) + rest, {}},
      {"3 characters", "# " + han(3) + rest, {"title_too_short"}, "标题只有 3 字，信息量不足"},
      {"empty title", "# " + rest, {"title_too_short"}, "标题只有 0 字，信息量不足"},
      {"trimmed, full-width space too", "#  　标题标题　 " + rest, {}},
      {"punctuation and emoji count", "# 标题！😀" + rest, {}},
      {"no space after the hash", "#标题标题" + rest, {"title_missing"}},
      {"indented", "  # 标题标题" + rest, {"title_missing"}},
      {"second level", "## 标题标题" + rest, {"title_missing"}},
      {"first title line counts", "正文。\n# 短\n# 一个合适长度的标题" + rest, {"title_too_short"}},
      {"crlf", "# 标题标题\r\n" + rest, {}},
  });
  // Fix and severity are checked outside the table because Row carries neither.
  const Finding f = find("# " + han(31) + rest, "title_too_long");
  EXPECT_EQ(f.fix, "压到 20 字以内，核心信息前置");
  EXPECT_EQ(f.severity, Severity::Warn);
}

TEST(Inspect, LengthAndSubheadings) {
  // The length limits count the title and subheading letters too. article(299) has a 288-letter
  // body, yet the message reports 299.
  check({
      {"300 letters", article(300), {}},
      {"299 letters", article(299), {"content_too_short"}, "正文约 299 字，偏短"},
      {"800 without subheading", article(800, false), {}},
      {"801 without subheading", article(801, false), {"no_subheadings"}, "长文没有小标题，读者容易读丢位置"},
      {"### is no subheading", "### 小节\n" + article(801, false), {"no_subheadings"}},
      {"indented ## is no subheading", " ## 小节\n" + article(801, false), {"no_subheadings"}},
      {"punctuation, symbols and emoji do not count", article(299) + "，。！？😀%…", {"content_too_short"}},
      {"Latin letters and digits count", article(291) + "Hello 2024。", {}},
  });
  EXPECT_EQ(find(article(801, false), "no_subheadings").fix, "每 300-400 字加一个 ## 小标题");
}

TEST(Inspect, ParagraphsAndSentences) {
  const std::string base = article(900);
  // 181 characters is one over the paragraph limit; two such paragraphs are tolerated and three
  // raise the finding.
  const std::string p181 = paragraph(181) + "\n\n";
  check({
      {"two long paragraphs", p181 + p181 + base, {}},
      {"three long paragraphs", p181 + p181 + p181 + base, {"paragraphs_too_long"}, "3 个段落超过 180 字，手机上会形成密集文字块"},
      {"exactly 180 is not over", repeat(paragraph(180) + "\n\n", 3) + base, {}},
      {"lines without a blank line are one paragraph, line feed included",
       repeat(paragraph(90) + "\n" + paragraph(90) + "\n\n", 3) + base, {"paragraphs_too_long"}},
      {"a third line feed starts the next paragraph and is trimmed", repeat(paragraph(180) + "\n\n\n", 3) + base, {}},
      {"60-character sentence", base + han(60) + "。", {}},
      {"61-character sentence", base + han(61) + "。", {"long_sentences"}, "1 个句子超过 60 字"},
      {"every terminator ends a sentence", base + han(60) + "！" + han(60) + "？" + han(60) + "." + han(60) + "!" +
                                               han(60) + "?" + han(60) + ";" + han(60) + "\n" + han(60) + "。", {}},
      {"a full-width comma does not", base + han(30) + "，" + han(30) + "。", {"long_sentences"}},
      {"3.14 splits", base + han(40) + "3.14" + han(40) + "。", {}},
      {"two long sentences", base + han(61) + "。" + han(70) + "。", {"long_sentences"}, "2 个句子超过 60 字"},
  });
  // Three over-long paragraphs are needed for paragraphs_too_long to fire, so its fix is looked up
  // on that input.
  EXPECT_EQ(find(repeat(paragraph(181) + "\n\n", 3) + base, "paragraphs_too_long").fix, "按 80-120 字切段，段间空一行");
  const Finding f = find(base + han(61) + "。", "long_sentences");
  // Long sentences are only Info, the lowest severity checked here.
  EXPECT_EQ(f.severity, Severity::Info);
  EXPECT_EQ(f.fix, "长句拆成两句，读起来更有节奏");
}

TEST(Inspect, StockPhrases) {
  const std::string base = article(900);
  // ai_tone needs three distinct phrases. Repeating one phrase does not add to the count, and the
  // message lists phrases in table order, not text order.
  check({
      {"two phrases", base + "总而言之，赋能。", {}},
      {"one phrase many times", base + repeat("赋能。", 20), {}},
      {"three phrases in table order", base + "赋能，值得注意的是，总而言之。", {"ai_tone"}, "出现 3 处典型 AI 套话：总而言之、值得注意的是、赋能"},
      {"full-width comma is part of the phrase", base + "首先,我们。赋能。闭环。", {}},
      {"all ten", base + "作为一个，首先，我们，总而言之，值得注意的是，综上所述，在当今这个，让我们一起，不仅仅是，赋能，闭环。",
       {"ai_tone"}, "出现 10 处典型 AI 套话：作为一个、首先，我们、总而言之、值得注意的是、综上所述、在当今这个、让我们一起、不仅仅是、赋能、闭环"},
      {"a phrase broken by a line feed is not found", base + "赋\n能。总而言之。闭环。", {}},
  });
  EXPECT_EQ(find(base + "赋能，闭环，综上所述。", "ai_tone").fix, "换成具体表达。公众号读者对套话非常敏感");
}

TEST(Inspect, Ending) {
  const std::string base = article(900);
  std::vector<Row> rows;
  // Accepted endings include closing and opening quotes and corner brackets.
  for (std::string end : {"。", "！", "？", ".", "!", "?", "…", "”", "’", "“", "‘", "」", "』"}) {
    rows.push_back({"accepted " + end, base + "结尾" + end, {}});
  }
  // Refused endings include a lone invalid byte and a cut-off multibyte sequence.
  for (std::string end : {"）", "3", "x", "\"", "，", "😀", "\xff", "\xe2\x80"}) {
    rows.push_back({"refused " + end, base + "结尾" + end, {"truncated"}, "结尾没有标点，可能没写完"});
  }
  rows.push_back({"trailing blanks and blank lines", base + "结尾。 　\n\n \t\n", {}});
  // Lines left empty after stripping markers such as "---" or "#" are skipped when the last line
  // is found.
  rows.push_back({"a marker-only last line is blank", base + "结尾。\n\n---\n#\n", {}});
  rows.push_back({"a subheading last", base + "## 结语", {"truncated"}});
  rows.push_back({"quote marker removed", base + "> 结尾。", {}});
  check(rows);
  // Truncated alone is a Block finding, so the article is blocking and scores 100 − 20 = 80.
  const Report r = inspect(base + "结尾");
  EXPECT_TRUE(r.blocking);
  EXPECT_EQ(r.score, 80);
  EXPECT_EQ(find(base + "结尾", "truncated").fix, "确认文章是否完整");
}

// An ordered-list item or a Latin sentence keeps its whole line in the plain text; only a
// leading list number goes, like "#" or ">".
TEST(Inspect, LinesWithAFullStopAndASpaceKeepTheirText) {
  // Each input paired with the word count inspect must report for it.
  struct CountRow {
    std::string markdown;
    std::int64_t word_count;
  };
  const std::vector<CountRow> rows = {
      {"1. 第一点. 第二点。", 6},    // the number goes, the rest of the line stays
      {"12. 第十二点", 4},
      {"- 1. 嵌套", 2},
      {"1.  两个空格", 4},
      {"1.第一点", 4},                 // no space: not a list number
      {"3.14 是圆周率", 7},
      {"1234567890. 十位数", 13},      // more than nine digits is not a list number
      {"Hello. World and more.", 17},
      {"１. 全角数字", 5},             // full-width digits are no list number
  };
  // Streaming the markdown makes a failure show which input it was.
  for (const auto& row : rows) EXPECT_EQ(inspect(row.markdown).word_count, row.word_count) << row.markdown;

  const std::string base = article(900);
  check({
      {"list item ends the article", base + "1. 第一点。", {}},
      {"Latin sentences end the article", base + "Hello. World!", {}},
      {"phrases after a full stop", base + "1. 总而言之. 值得注意的是. 赋能。", {"ai_tone"}},
      {"a long sentence after a list number", base + "2. " + han(61) + "。", {"long_sentences"}},
  });
}

TEST(Inspect, BadInputYieldsAReport) {
  // Large, degenerate and malformed inputs; the test only requires that inspect returns a report
  // with sane bounds.
  const std::vector<std::string> inputs = {
      std::string(10 << 20, 'a'),                      // one line of 10 MB
      repeat("字", 3 << 20),                           // 9 MB of one character
      std::string(1 << 20, '\n'),                      // only line feeds
      repeat("# ", 1 << 20),
      repeat("1. ", 1 << 20),
      "\xed\xa0\x80\xed\xb0\x80 \xc0\xaf\xff\n#\xf4\x90\x80\x80"s,  // surrogates, overlong, out of range
      "# 标题\0标题\n正文\0。"s,                        // NUL characters
  };
  for (const auto& input : inputs) {
    Report r = inspect(input);
    EXPECT_LE(r.score, 100);
    EXPECT_GE(r.word_count, 0);
  }
  // Each ASCII letter counts once, so a 10 MB single line counts 10 << 20 = 10485760.
  EXPECT_EQ(inspect(std::string(10 << 20, 'a')).word_count, 10 << 20);
  // An invalid byte counts as body text but is not an accepted ending, so truncated fires.
  EXPECT_EQ(rules(inspect("# 标题标题\n\n正文\xff")), (std::vector<std::string>{"content_too_short", "truncated"}));
  EXPECT_EQ(inspect("# \xff\xfe\xfd").findings[0].message, "标题只有 3 字，信息量不足");  // one character per bad byte
}

}  // namespace
}  // namespace lark
