#include "text/inspect.h"

#include <array>
#include <bit>

#include "text/phrase_set.h"
#include "text/unicode_chars.h"

namespace lark {
namespace {

using namespace std::string_view_literals;
using lark::next_char;

constexpr std::array<std::string_view, 10> kStockPhrases = {
    "作为一个"sv, "首先，我们"sv, "总而言之"sv, "值得注意的是"sv, "综上所述"sv,
    "在当今这个"sv, "让我们一起"sv, "不仅仅是"sv, "赋能"sv,   "闭环"sv,
};

constexpr std::size_t kTitleMax = 30;        // characters; longer is too long
constexpr std::size_t kTitleMin = 4;         // characters; shorter is too short
constexpr std::int64_t kContentMin = 300;    // letters and digits
constexpr std::int64_t kSubheadingsAbove = 800;
constexpr std::size_t kParagraphMax = 180;   // characters, line feeds inside included
constexpr std::uint64_t kLongParagraphsFrom = 3;
constexpr std::size_t kSentenceMax = 60;     // characters
constexpr std::size_t kStockPhrasesFrom = 3;

const text::PhraseSet& stock_phrases() {
  static const text::PhraseSet set(kStockPhrases);
  return set;
}

bool is_sentence_end(char32_t c) {
  if (c < 0x80) return c == U'.' || c == U'!' || c == U'?' || c == U';' || c == U'\n';
  return c == U'。' || c == U'！' || c == U'？';
}

bool is_accepted_ending(char32_t c) {
  return c == U'。' || c == U'！' || c == U'？' || c == U'.' || c == U'!' || c == U'?' || c == U'…' || c == U'”' ||
         c == U'’' || c == U'“' || c == U'‘' || c == U'」' || c == U'』';
}

// A leading ordered-list number ("1. ", "12. ") is a marker like "#" or ">": it goes, and the
// item's text stays whole. Up to nine digits, as Markdown allows; "3.14" is no marker.
std::string_view strip_list_number(std::string_view s) {
  std::size_t digits = 0;
  while (digits < s.size() && digits < 10 && s[digits] >= '0' && s[digits] <= '9') ++digits;
  if (digits == 0 || digits > 9 || s.substr(digits, 2) != ". "sv) return s;
  std::size_t i = digits + 1;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

// Measures the pieces of a split as they go by: the length of each piece once trimmed of white
// space, and how many pieces are longer than the limit. Empty pieces are never over it.
struct PieceMeter {
  std::size_t limit;
  std::uint64_t over = 0;
  std::size_t length = 0;   // characters since the first non-blank one
  std::size_t trimmed = 0;  // characters up to the last non-blank one; 0 until one has come
  void add(bool blank) {
    if (!blank) {
      trimmed = ++length;
    } else if (trimmed != 0) {
      ++length;
    }
  }
  void end() {
    over += trimmed > limit;
    length = trimmed = 0;
  }
};

void add_finding(Report& report, std::string_view rule, Severity severity, std::string message,
                 std::string_view fix) {
  report.findings.push_back(Finding{std::string(rule), severity, std::move(message), std::string(fix)});
}

}  // namespace

std::string_view severity_text(Severity severity) {
  switch (severity) {
    case Severity::Info: return "info";
    case Severity::Warn: return "warn";
    case Severity::Block: return "block";
  }
  return "info";
}

unsigned severity_weight(Severity severity) {
  switch (severity) {
    case Severity::Info: return 3;
    case Severity::Warn: return 8;
    case Severity::Block: return 20;
  }
  return 0;
}

namespace {

// The draft's plain text (each line trimmed and without its leading markers, blank lines kept)
// and its headings.
struct Outline {
  std::string plain;
  bool has_title = false;
  std::size_t title_length = 0;
  std::uint64_t subheadings = 0;
};

Outline read_outline(std::string_view markdown) {
  Outline o;
  o.plain.reserve(markdown.size() + 1);
  text::for_each_line(markdown, [&](std::string_view line) {
    if (!o.has_title && line.starts_with("# "sv)) {
      o.has_title = true;
      o.title_length = text::char_count(trim_unicode_space(line.substr(2)));
    }
    if (line.starts_with("## "sv)) ++o.subheadings;
    std::string_view t = trim_unicode_space(line);
    std::size_t content = t.find_first_not_of(" #*->"sv);
    if (content != std::string_view::npos) o.plain.append(strip_list_number(t.substr(content)));
    o.plain += '\n';
  });
  return o;
}

// What one pass over the plain text counts.
struct Measures {
  std::int64_t letters = 0;
  std::uint64_t long_sentences = 0;
  std::uint64_t long_paragraphs = 0;
  std::uint32_t phrases = 0;  // one bit per stock phrase found
};

// One pass over the plain text for the letters and digits, the sentences, the paragraphs (pieces
// between "\n\n"; a single line feed inside a paragraph counts as one of its characters) and the
// stock phrases.
Measures measure(const std::string& plain) {
  Measures m;
  PieceMeter sentences{kSentenceMax};
  PieceMeter paragraphs{kParagraphMax};
  bool pending_line_feed = false;
  const text::PhraseSet& phrases = stock_phrases();
  const std::uint8_t* table = text::property_table();
  for (std::size_t i = 0; i < plain.size();) {
    const auto b = static_cast<unsigned char>(plain[i]);
    char32_t c;
    if (b < 0x80) {
      c = b;
      ++i;
    } else {
      const std::size_t start = i;
      c = next_char(plain, i);
      if (phrases.may_start(c)) m.phrases |= phrases.match_at(plain, start, c);
    }
    const std::uint8_t props = text::properties(table, c);
    const bool blank = props & text::kWhiteSpace;
    m.letters += (props & text::kLetterOrDigit) != 0;
    if (c == U'\n') {
      sentences.end();
      if (pending_line_feed) paragraphs.end();
      pending_line_feed = !pending_line_feed;
      continue;
    }
    if (pending_line_feed) {
      paragraphs.add(true);
      pending_line_feed = false;
    }
    paragraphs.add(blank);
    if (is_sentence_end(c)) {
      sentences.end();
    } else {
      sentences.add(blank);
    }
  }
  sentences.end();
  paragraphs.end();
  m.long_sentences = sentences.over;
  m.long_paragraphs = paragraphs.over;
  return m;
}

void check_title(Report& report, const Outline& o) {
  if (!o.has_title) {
    add_finding(report, "title_missing", Severity::Block, "没有 H1 标题", "公众号标题决定点开率，加一个 # 开头的标题");
  } else if (o.title_length > kTitleMax) {
    add_finding(report, "title_too_long", Severity::Warn,
                "标题 " + std::to_string(o.title_length) + " 字，手机列表页大约只能显示 20 字", "压到 20 字以内，核心信息前置");
  } else if (o.title_length < kTitleMin) {
    add_finding(report, "title_too_short", Severity::Warn, "标题只有 " + std::to_string(o.title_length) + " 字，信息量不足",
                "补上主体和关键信息");
  }
}

void check_body(Report& report, const Outline& o, const Measures& m) {
  if (m.letters < kContentMin) {
    add_finding(report, "content_too_short", Severity::Warn, "正文约 " + std::to_string(m.letters) + " 字，偏短",
                "公众号长文更容易被推荐，可补到 800 字以上");
  }
  if (m.long_paragraphs >= kLongParagraphsFrom) {
    add_finding(report, "paragraphs_too_long", Severity::Warn,
                std::to_string(m.long_paragraphs) + " 个段落超过 " + std::to_string(kParagraphMax) + " 字，手机上会形成密集文字块",
                "按 80-120 字切段，段间空一行");
  }
  if (m.long_sentences >= 1) {
    add_finding(report, "long_sentences", Severity::Info,
                std::to_string(m.long_sentences) + " 个句子超过 " + std::to_string(kSentenceMax) + " 字",
                "长句拆成两句，读起来更有节奏");
  }
  if (o.subheadings == 0 && m.letters > kSubheadingsAbove) {
    add_finding(report, "no_subheadings", Severity::Warn, "长文没有小标题，读者容易读丢位置", "每 300-400 字加一个 ## 小标题");
  }
}

void check_phrases(Report& report, std::uint32_t found) {
  if (static_cast<std::size_t>(std::popcount(found)) < kStockPhrasesFrom) return;
  std::string list;
  for (std::size_t k = 0; k < kStockPhrases.size(); ++k) {
    if (!(found >> k & 1)) continue;
    if (!list.empty()) list += "、";
    list += kStockPhrases[k];
  }
  add_finding(report, "ai_tone", Severity::Warn,
              "出现 " + std::to_string(std::popcount(found)) + " 处典型 AI 套话：" + list,
              "换成具体表达。公众号读者对套话非常敏感");
}

void check_ending(Report& report, std::string_view plain) {
  const std::string_view ending = trim_unicode_space_end(plain);
  if (!ending.empty() && !is_accepted_ending(last_char(ending))) {
    add_finding(report, "truncated", Severity::Block, "结尾没有标点，可能没写完", "确认文章是否完整");
  }
}

// 100 less the weight of every finding, never below 0; blocking when any finding blocks.
void score(Report& report) {
  unsigned cost = 0;
  for (const Finding& f : report.findings) {
    cost += severity_weight(f.severity);
    report.blocking = report.blocking || f.severity == Severity::Block;
  }
  report.score = static_cast<std::uint8_t>(cost > 100 ? 0 : 100 - cost);
}

}  // namespace

Report inspect(std::string_view markdown) {
  const Outline outline = read_outline(markdown);
  const Measures measures = measure(outline.plain);
  Report report;
  report.word_count = measures.letters;
  check_title(report, outline);
  check_body(report, outline, measures);
  check_phrases(report, measures.phrases);
  check_ending(report, outline.plain);
  score(report);
  return report;
}

}  // namespace lark
