/*
 * Checks an article's fields and images against the limits in article_checks.h, collecting every
 * failure as a field with a Chinese message instead of stopping at the first. Lengths come from
 * char_count, visible text from html_text. check_article also settles the digest to be sent: the
 * given one trimmed, or else the opening characters of the text with footnote references removed.
 */
#include "publish/article_checks.h"

#include <cstdio>

#include "base/utf8.h"
#include "publish/article_html.h"

namespace lark::publish {
namespace {

std::string megabytes(std::size_t bytes) {
  char text[32];
  // Divides by 1024², so 1,572,864 bytes prints as "1.50 MB".
  std::snprintf(text, sizeof text, "%.2f MB", static_cast<double>(bytes) / (1024.0 * 1024.0));
  return text;
}

std::string thousands(std::size_t n) {
  std::string digits = std::to_string(n), out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before each digit that is followed by a multiple of three digits: 20000 becomes
    // "20,000".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

// True for a footnote number as the converter writes it: "[12]".
bool is_footnote_number(std::string_view text) {
  if (text.size() < 3 || text.front() != '[' || text.back() != ']') return false;
  for (char c : text.substr(1, text.size() - 2)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// The HTML without the converter's footnote references (<sup …>[n]</sup>): a summary reads "参考了
// 这份笔记。", not "参考了这份笔记[1]。". Other superscripts stay.
std::string without_footnote_refs(std::string_view html) {
  std::string out;
  std::size_t from = 0;
  for (;;) {
    const std::size_t open = html.find("<sup", from);
    if (open == std::string_view::npos) break;
    const std::size_t tag_end = html.find('>', open);
    const std::size_t close = tag_end == std::string_view::npos ? tag_end : html.find("</sup>", tag_end);
    if (close == std::string_view::npos) break;
    // Requires '>' or a space after "<sup", so other tags that begin the same way are copied
    // through.
    const bool is_tag = html[open + 4] == '>' || html[open + 4] == ' ';
    const std::size_t next = close + 6;
    out.append(html.substr(from, open - from));
    // Only a <sup> whose whole content is a bracketed number is dropped; any markup inside it
    // keeps it.
    if (!is_tag || !is_footnote_number(html.substr(tag_end + 1, close - tag_end - 1))) {
      out.append(html.substr(open, next - open));
    }
    from = next;
  }
  out.append(html.substr(from));
  return out;
}

}  // namespace

std::size_t char_count(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) n += (c & 0xC0) != 0x80;
  return n;
}

std::string first_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0, seen = 0;
  while (i < text.size()) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      // Breaks at the lead byte of character n + 1, so the cut never splits a character; n = 0
      // gives an empty string.
      if (seen == n) break;
      ++seen;
    }
    ++i;
  }
  return std::string(text.substr(0, i));
}

CheckResult check_article(const ArticleFields& a) {
  CheckResult r;
  auto add = [&](std::string field, std::string message) { r.problems.push_back({std::move(field), std::move(message)}); };

  // The title is trimmed before counting, so a title of only blanks is reported as missing; the
  // author is counted as given.
  const std::string title(trim_unicode_space(a.title));
  const std::size_t title_chars = char_count(title);
  if (title_chars == 0) add("title", "请填写标题（1–32 个字）");
  else if (title_chars > kTitleMax)
    add("title", "标题最多 32 个字，现在是 " + std::to_string(title_chars) + " 个字");

  if (const std::size_t n = char_count(a.author); n > kAuthorMax)
    add("author", "作者名最多 16 个字，现在是 " + std::to_string(n) + " 个字");

  const std::string text = html_text(a.content);
  // A digest of only white space counts as none; the default takes kDigestDefault characters and
  // so stays under kDigestMax, leaving only a given digest able to fail.
  std::string digest(a.digest ? trim_unicode_space(*a.digest) : std::string_view());
  if (digest.empty()) digest = first_chars(html_text(without_footnote_refs(a.content)), kDigestDefault);
  if (const std::size_t n = char_count(digest); n > kDigestMax)
    add("digest", "摘要最多 128 个字，现在是 " + std::to_string(n) + " 个字");
  r.digest = std::move(digest);

  const std::size_t text_chars = char_count(text);
  // Images alone pass the emptiness check; the character limit applies to the visible text and the
  // byte limit to the raw HTML, so one article can get two content problems.
  if (text_chars == 0 && find_images(a.content).empty()) add("content", "正文是空的，请先写好正文");
  else if (text_chars >= kContentChars)
    add("content", "正文须少于 20,000 字，现在是 " + thousands(text_chars) + " 字");
  if (a.content.size() >= kContentBytes)
    add("content", "正文须小于 1 MB，现在是 " + megabytes(a.content.size()) + "，请删减内容或减少内嵌的代码");

  if (trim_unicode_space(a.cover).empty()) add("cover", "请选择封面图片（JPG 或 PNG）");
  return r;
}

std::optional<Problem> check_image(std::size_t index, std::string_view format, std::size_t bytes) {
  const bool cover = index == 0;
  const std::string field = cover ? "cover" : "image";
  const std::string which = cover ? "封面图片" : "第 " + std::to_string(index) + " 张正文图片";
  if (format != "jpg" && format != "png")
    return Problem{field, which + "须为 JPG 或 PNG 格式" + (format.empty() ? "" : "，现在是 " + std::string(format))};
  if (cover && bytes > kCoverBytes)
    return Problem{field, which + "须不超过 10 MB，现在是 " + megabytes(bytes)};
  if (!cover && bytes >= kBodyImageBytes)
    return Problem{field, which + "须小于 1 MB，现在是 " + megabytes(bytes) + "，请压缩后重新插入"};
  return std::nullopt;
}

json to_json(const CheckResult& result) {
  json problems = json::array();
  for (const auto& p : result.problems) problems.push_back({{"field", p.field}, {"message", p.message}});
  return json{{"digest", result.digest}, {"problems", std::move(problems)}};
}

}  // namespace lark::publish
