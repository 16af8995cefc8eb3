#include "text/clean.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "text/phrase_set.h"
#include "text/unicode_chars.h"

namespace lark {
namespace {

using namespace std::string_view_literals;
using lark::next_char;

// Checked in this order; the first phrase a line contains is the one that counts.
constexpr std::array<std::string_view, 22> kPromoPhrases = {
    "关注公众号"sv, "扫码"sv,     "长按识别"sv,   "识别二维码"sv, "点击上方"sv, "点击下方"sv,
    "阅读原文"sv,   "推荐阅读"sv, "相关阅读"sv,   "更多精彩"sv,   "海量资讯"sv, "版权声明"sv,
    "本文首发于"sv, "转载请注明"sv, "原作者"sv,   "来源：网络"sv, "侵删"sv,     "未经授权"sv,
    "关注我们"sv,   "加微信"sv,   "扫码进群"sv,   "▲"sv,
};

// Removed one after another, after runs of two or more em dashes.
constexpr std::array<std::string_view, 5> kSeparatorTokens = {"***"sv, "---"sv, "==="sv, "···"sv, "▌"sv};
constexpr std::string_view kEmDash = "—";

// A short promotional line goes; from this many word-count units on it stays.
constexpr std::uint64_t kPromoKeepFrom = 30;

const text::PhraseSet& promo_phrases() {
  static const text::PhraseSet set(kPromoPhrases);
  return set;
}

bool is_separator_char(char32_t c) {
  return c == U'—' || c == U'*' || c == U'-' || c == U'=' || c == U'·' || c == U'▌' || text::is_white_space(c);
}

// Removes every occurrence of `token`, left to right, without overlaps.
void remove_all(std::string& s, std::string_view token) {
  std::size_t w = 0;
  for (std::size_t r = 0; r < s.size();) {
    if (s.compare(r, token.size(), token) == 0) {
      r += token.size();
    } else {
      s[w++] = s[r++];
    }
  }
  s.resize(w);
}

// Removes every run of two or more em dashes; a lone em dash stays.
void remove_em_dash_runs(std::string& s) {
  std::size_t w = 0;
  for (std::size_t r = 0; r < s.size();) {
    std::size_t run = r;
    while (s.compare(run, kEmDash.size(), kEmDash) == 0) run += kEmDash.size();
    if (run - r >= 2 * kEmDash.size()) {
      r = run;
    } else if (run > r) {
      while (r < run) s[w++] = s[r++];
    } else {
      s[w++] = s[r++];
    }
  }
  s.resize(w);
}

// Whether a trimmed, non-empty line is only separator tokens and white space.
bool is_separator_line(std::string_view t, std::string& scratch) {
  // Removal takes away only token characters, so any other character settles it at once; this
  // keeps ordinary lines at a glance and leaves the copying to lines that may be separators.
  for (std::size_t i = 0; i < t.size();) {
    if (!is_separator_char(next_char(t, i))) return false;
  }
  scratch.assign(t);
  remove_em_dash_runs(scratch);
  for (std::string_view token : kSeparatorTokens) remove_all(scratch, token);
  return trim_unicode_space(scratch).empty();
}

// The line without its leading Markdown markers, used only to judge it.
std::string_view core_text(std::string_view t) {
  std::size_t i = t.find_first_not_of("#>-*+ \t"sv);
  return trim_unicode_space(i == std::string_view::npos ? std::string_view{} : t.substr(i));
}

}  // namespace

CleanResult clean(std::string_view input) {
  CleanResult result;
  std::string& out = result.text;
  out.reserve(input.size());
  std::string scratch;
  std::uint32_t hits = 0;
  bool previous_blank = true;
  bool first = true;
  auto append = [&](std::string_view line) {
    if (!first) out += '\n';
    out.append(line);
    first = false;
  };

  text::for_each_line(input, [&](std::string_view line) {
    std::string_view t = trim_unicode_space(line);
    if (t.empty()) {
      if (!previous_blank) append({});
      previous_blank = true;
      return;
    }
    previous_blank = false;  // even when the line is dropped below
    if (is_separator_line(t, scratch)) return;
    std::string_view core = core_text(t);
    std::uint32_t found = promo_phrases().find_all(core);
    if (found == 0) {
      append(t);
      return;
    }
    if (t.front() == '#' || word_count(core) < kPromoKeepFrom) {
      ++result.removed;
      return;
    }
    append(t);
    hits |= 1u << std::countr_zero(found);
  });

  // A dropped separator can leave a blank line at either end.
  std::string_view trimmed = trim_unicode_space(out);
  const std::size_t begin = static_cast<std::size_t>(trimmed.data() - out.data());
  out.resize(begin + trimmed.size());
  out.erase(0, begin);

  for (std::size_t k = 0; k < kPromoPhrases.size(); ++k) {
    if (hits >> k & 1) result.promo_hits.emplace_back(kPromoPhrases[k]);
  }
  std::sort(result.promo_hits.begin(), result.promo_hits.end());
  return result;
}

std::uint64_t word_count(std::string_view s) {
  std::uint64_t cjk = 0, words = 0, other = 0;
  bool in_word = false;
  const std::uint8_t* table = text::property_table();
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    char32_t c;
    if (b < 0x80) {
      c = b;
      ++i;
    } else {
      c = next_char(s, i);
    }
    const unsigned cls = text::properties(table, c) & text::kClassMask;
    const bool word = cls == text::kClassWord;
    words += word && !in_word;
    in_word = word;
    cjk += cls == text::kClassCjk;
    other += cls == text::kClassOther;
  }
  const double weighted = (static_cast<double>(cjk) * 1.6 + static_cast<double>(words)) + static_cast<double>(other) / 2;
  return static_cast<std::uint64_t>(std::round(weighted));
}

}  // namespace lark
