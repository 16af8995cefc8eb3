/*
 * Tests the HTML helpers on literal markup: find_images locating img src values,
 * replace_image_sources rewriting them in place, html_text extracting visible text, and
 * is_wechat_image classifying addresses. The rows cover awkward markup, such as upper-case names,
 * unquoted or spaced attributes, entities, ">" inside a quoted value, and comments, script and
 * style that hide look-alike tags.
 */
#include "publish/article_html.h"

#include <gtest/gtest.h>

namespace lark::publish {
namespace {

// Keeps only the decoded src of each reference find_images returns, in document order.
std::vector<std::string> sources(std::string_view html) {
  std::vector<std::string> out;
  for (const auto& ref : find_images(html)) out.push_back(ref.src);
  return out;
}

// The rows also show that data-src is not taken for src, that a tag named imgx or "img" in plain
// text is ignored, that an img without src yields nothing, and that an unclosed tag at the end of
// input still counts.
TEST(ArticleHtml, FindsEveryImageSource) {
  struct Row {
    const char* html;
    std::vector<std::string> srcs;
  } rows[] = {
      {R"(<p>前<img src="/a.png">后</p>)", {"/a.png"}},
      {R"(<IMG alt='图' SRC='data:image/png;base64,AAAA' />)", {"data:image/png;base64,AAAA"}},
      {R"(<img src=/b.jpg width=3><img class="x" src = "c.png">)", {"/b.jpg", "c.png"}},
      {R"(<img data-src="/lazy.png" src="/real.png">)", {"/real.png"}},
      {R"(<img src="/q.png?a=1&amp;b=2">)", {"/q.png?a=1&b=2"}},
      {R"(<img alt="a > b" src="/gt.png">)", {"/gt.png"}},
      {R"(<!-- <img src="/hidden.png"> --><img src="/shown.png">)", {"/shown.png"}},
      {R"(<script>var s = '<img src="/no.png">';</script><style>img{}</style>)", {}},
      {R"(<imgx src="/not.png"><img alt="没有地址"><p>img src="/text.png"</p>)", {}},
      {R"(<p>未闭合 <img src="/last.png")", {"/last.png"}},
  };
  // The html is streamed after a failure so the failing row can be identified.
  for (const auto& row : rows) EXPECT_EQ(sources(row.html), row.srcs) << row.html;
}

// The first source is single-quoted and the second unquoted.
TEST(ArticleHtml, ReplacesOnlyTheSourceValues) {
  const std::string html = R"(<p>一</p><img class=a src='/1.png' alt="x"><p>二</p><img src=/2.jpg>尾)";
  auto refs = find_images(html);
  ASSERT_EQ(refs.size(), 2u);
  // Each new value is written double-quoted with & and " escaped, whatever quoting the original
  // used. Attributes before and after src are left byte for byte.
  EXPECT_EQ(replace_image_sources(html, refs, {"http://mmbiz.qpic.cn/a/0?wx_fmt=png&x=\"1\"", "http://mmbiz.qpic.cn/b/0"}),
            R"(<p>一</p><img class=a src="http://mmbiz.qpic.cn/a/0?wx_fmt=png&amp;x=&quot;1&quot;" alt="x"><p>二</p>)"
            R"(<img src="http://mmbiz.qpic.cn/b/0">尾)");
  // Only the listed references change.
  EXPECT_EQ(replace_image_sources(html, {refs[1]}, {"/new.png"}),
            R"(<p>一</p><img class=a src='/1.png' alt="x"><p>二</p><img src="/new.png">尾)");
  // With no references, the HTML comes back unchanged.
  EXPECT_EQ(replace_image_sources(html, {}, {}), html);
}

// Block elements, br and list items are separated by one space, while inline elements join with no
// break. Runs of white space collapse to one space, and unknown entities stay literal. Comments,
// doctype, processing instructions, script and style leave no text.
TEST(ArticleHtml, VisibleText) {
  struct Row {
    const char* html;
    const char* text;
  } rows[] = {
      {"<h1>标题</h1><p>第一段。</p><p>第二段！</p>", "标题 第一段。 第二段！"},
      {"<p>a&lt;b &amp; c&#x4E2D;&#25991;&nbsp;&nbsp;end&unknown;</p>", "a<b & c中文 end&unknown;"},
      {"<p>行内<b>粗</b><i>斜</i>不断开</p>", "行内粗斜不断开"},
      {"<style>p{color:red}</style><script>alert('<p>')</script><p>留下</p>", "留下"},
      {"<!-- 注释 --><p>  多个\n\t空白  </p>", "多个 空白"},
      {"<p>换行<br>之后</p><ul><li>一</li><li>二</li></ul>", "换行 之后 一 二"},
      {"<!DOCTYPE html><?xml version=\"1.0\"?><p>文</p>", "文"},
      {"", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(html_text(row.html), row.text) << row.html;
}

// The host must match exactly, so a longer host that merely starts with the same name, or a local
// path containing it, is not treated as hosted there.
TEST(ArticleHtml, WeChatHostedImagesNeedNoUpload) {
  EXPECT_TRUE(is_wechat_image("http://mmbiz.qpic.cn/mmbiz_png/abc/0"));
  EXPECT_TRUE(is_wechat_image("https://mmbiz.qlogo.cn/x"));
  EXPECT_FALSE(is_wechat_image("https://mmbiz.qpic.cn.example.com/x"));
  EXPECT_FALSE(is_wechat_image("/home/a/mmbiz.qpic.cn/x.png"));
}

}  // namespace
}  // namespace lark::publish
