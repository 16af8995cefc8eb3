/*
 * Tests check_article and check_image on table rows that each sit on one side of a limit,
 * comparing the exact ordered list of (field, message) pairs the checks report. Each row starts
 * from a field set with no problems and changes one field, so any problem that shows up comes from
 * that change. A second test traces how the digest is derived from the content HTML when none is
 * given. A third calls check_image directly with a position, a format and a byte size, where
 * position 0 is the cover and 1 and up are body images.
 */
#include "publish/article_checks.h"

#include <gtest/gtest.h>

namespace lark::publish {
namespace {

// Concatenates s n times. Counts in the rows are characters, not bytes: repeat("字", 32) is 32
// characters but 96 bytes of UTF-8, so a row at a limit shows whether the check counts characters.
std::string repeat(const std::string& s, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

// The baseline with no problems, in field order title, author, digest, content, cover. The digest
// is nullopt, so check_article derives it from the content.
ArticleFields valid() { return {"春日随笔", "云雀", std::nullopt, "<p>正文第一段。</p>", "/tmp/cover.png"}; }

struct Case {
  const char* name;
  ArticleFields fields;
  // Empty means the fields must pass. Otherwise the pairs must match the problems in the order
  // check_article reports them, as in the "several at once" row: title, author, content, cover.
  std::vector<std::pair<std::string, std::string>> problems;  // field, exact message
};

std::vector<Case> cases() {
  // Copies the baseline and applies one edit, so each row differs from a passing article in
  // exactly one field.
  auto with = [](auto change) {
    ArticleFields f = valid();
    change(f);
    return f;
  };
  // The two 1 MB rows count bytes of markup. The opening "<p style=\"" is 10 bytes and "\">短</p>"
  // is 9, so the first content is 10 + (1048576 − 20) + 9 = 1048575 bytes and passes, and the
  // second is exactly 1048576 and fails. Content must therefore be under 1 MiB, while its visible
  // text must be fewer than 20,000 characters. Blanks around the title are trimmed before
  // counting, and an image alone counts as content.
  return {
      {"valid", valid(), {}},
      {"title 32 characters", with([](auto& f) { f.title = repeat("字", 32); }), {}},
      {"title 33 characters", with([](auto& f) { f.title = repeat("字", 33); }),
       {{"title", "标题最多 32 个字，现在是 33 个字"}}},
      {"title emoji count once", with([](auto& f) { f.title = repeat("🐦", 32); }), {}},
      {"title blank", with([](auto& f) { f.title = " \u3000 "; }), {{"title", "请填写标题（1–32 个字）"}}},
      {"title blanks around do not count", with([](auto& f) { f.title = "  " + repeat("字", 32) + "  "; }), {}},
      {"author 16", with([](auto& f) { f.author = repeat("作", 16); }), {}},
      {"author 17", with([](auto& f) { f.author = repeat("作", 17); }), {{"author", "作者名最多 16 个字，现在是 17 个字"}}},
      {"digest 128", with([](auto& f) { f.digest = repeat("摘", 128); }), {}},
      {"digest 129", with([](auto& f) { f.digest = repeat("摘", 129); }), {{"digest", "摘要最多 128 个字，现在是 129 个字"}}},
      {"content text 19,999", with([](auto& f) { f.content = "<p>" + repeat("文", 19999) + "</p>"; }), {}},
      {"content text 20,000", with([](auto& f) { f.content = "<p>" + repeat("文", 20000) + "</p>"; }),
       {{"content", "正文须少于 20,000 字，现在是 20,000 字"}}},
      {"content 1 MB less one byte of markup",
       with([](auto& f) { f.content = "<p style=\"" + repeat("x", (1 << 20) - 20) + "\">短</p>"; }), {}},
      {"content 1 MB of markup, little text",
       with([](auto& f) { f.content = "<p style=\"" + repeat("x", (1 << 20) - 19) + "\">短</p>"; }),
       {{"content", "正文须小于 1 MB，现在是 1.00 MB，请删减内容或减少内嵌的代码"}}},
      {"content only tags", with([](auto& f) { f.content = "<p> </p><br>"; }), {{"content", "正文是空的，请先写好正文"}}},
      {"content only an image", with([](auto& f) { f.content = "<p><img src=\"/tmp/a.png\"></p>"; }), {}},
      {"no cover", with([](auto& f) { f.cover = ""; }), {{"cover", "请选择封面图片（JPG 或 PNG）"}}},
      {"several at once", ArticleFields{"", repeat("作", 20), std::nullopt, "", ""},
       {{"title", "请填写标题（1–32 个字）"},
        {"author", "作者名最多 16 个字，现在是 20 个字"},
        {"content", "正文是空的，请先写好正文"},
        {"cover", "请选择封面图片（JPG 或 PNG）"}}},
  };
}

// Every problem is flattened to a (field, message) pair, so any extra, missing or reordered
// problem fails the row named in the output.
TEST(ArticleChecks, EachLimitAtItsEdge) {
  for (const auto& c : cases()) {
    CheckResult r = check_article(c.fields);
    std::vector<std::pair<std::string, std::string>> got;
    for (const auto& p : r.problems) got.emplace_back(p.field, p.message);
    EXPECT_EQ(got, c.problems) << c.name;
  }
}

// Builds content whose visible text runs past 54 characters, to see where the default digest is
// cut.
TEST(ArticleChecks, DigestDefaultsToTheFirst54CharactersOfTheText) {
  ArticleFields f = valid();
  f.content = "<h2>引子</h2><p>" + repeat("春", 30) + "&amp;<b>" + repeat("夏", 40) + "</b></p><script>x()</script>";
  // The heading and paragraph are joined by one space, &amp; becomes "&", and the script is
  // dropped. The cut falls 20 characters into the bold run: 2 + 1 + 30 + 1 + 20 = 54.
  const std::string expected = "引子 " + repeat("春", 30) + "&" + repeat("夏", 20);  // 2 + 1 + 30 + 1 + 20 = 54
  EXPECT_EQ(check_article(f).digest, expected);
  // A digest of only spaces is treated like no digest, so the default is derived again.
  f.digest = "  ";  // blank counts as none
  EXPECT_EQ(check_article(f).digest, expected);
  // A digest the writer gave is kept but trimmed of surrounding blanks.
  f.digest = " 自己写的摘要 ";
  EXPECT_EQ(check_article(f).digest, "自己写的摘要");
  // Text shorter than 54 characters becomes the whole digest.
  f.content = "<p>短文</p>";
  f.digest = std::nullopt;
  EXPECT_EQ(check_article(f).digest, "短文");
  // The converter's footnote numbers are not part of the summary; other superscripts are.
  f.content = R"(<p>参考了<a>这份笔记</a><sup style="color: #1f7a5c">[1]</sup>，见 x<sup>2</sup>、)"
              R"(<sup>[注]</sup>与 <sup>[12]</sup>。</p><section><p>[1] 这份笔记：https://example.com/</p></section>)";
  // Only superscripts whose text is a bracketed number are dropped, whatever their attributes, so
  // [1] and [12] vanish while x², [注] and the "[1]" in the section's plain text remain. The
  // section is a block, so it is joined by a space.
  EXPECT_EQ(check_article(f).digest, "参考了这份笔记，见 x2、[注]与 。 [1] 这份笔记：https://example.com/");
}

// The cover may be up to and including 10 MiB (10 << 20 passes, one byte more fails), while a body
// image must be under 1 MiB. The message shows the size with two decimals, and an empty format
// yields a message without the "现在是" part.
TEST(ArticleChecks, Images) {
  struct ImageCase {
    std::size_t index;
    const char* format;
    std::size_t bytes;
    const char* message;  // empty: passes
  } rows[] = {
      {0, "png", 10u << 20, ""},
      {0, "jpg", (10u << 20) + 1, "封面图片须不超过 10 MB，现在是 10.00 MB"},
      {0, "gif", 100, "封面图片须为 JPG 或 PNG 格式，现在是 gif"},
      {1, "jpg", (1u << 20) - 1, ""},
      {1, "png", 1u << 20, "第 1 张正文图片须小于 1 MB，现在是 1.00 MB，请压缩后重新插入"},
      {3, "webp", 100, "第 3 张正文图片须为 JPG 或 PNG 格式，现在是 webp"},
      {2, "", 100, "第 2 张正文图片须为 JPG 或 PNG 格式"},
  };
  for (const auto& row : rows) {
    auto p = check_image(row.index, row.format, row.bytes);
    // An empty expected message means check_image must return no problem at all.
    if (std::string(row.message).empty()) {
      EXPECT_FALSE(p) << row.index << " " << row.format;
    } else {
      ASSERT_TRUE(p) << row.message;
      EXPECT_EQ(p->message, row.message);
      // Position 0 reports against the cover field and every other position against image.
      EXPECT_EQ(p->field, row.index == 0 ? "cover" : "image");
    }
  }
}

}  // namespace
}  // namespace lark::publish
