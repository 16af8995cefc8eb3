/*
 * Tests exporting an article as a standalone HTML file: deriving a file name from the title,
 * writing under a download folder without overwriting, embedding local images as data URIs, and
 * failing cleanly when there is no download folder. The last test also runs the export through the
 * publish_export_html command in a child process with a temporary HOME.
 */
#include "publish/export_html.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "secrets/answer.h"
#include "support/process.h"

namespace lark::publish {
namespace {

namespace fs = std::filesystem;

TEST(ExportHtml, FileNamesFromTitles) {
  struct Row {
    std::string title;
    std::string stem;
  } rows[] = {
      {"春日随笔", "春日随笔"},
      {"a/b\\c:d*e?f\"g<h>i|j", "a b c d e f g h i j"},
      {"  ..隐藏  ", "隐藏"},
      {"行一\n行二\t", "行一 行二"},
      {"///", "未命名文章"},
      {"", "未命名文章"},
      {std::string(70, 'x'), std::string(60, 'x')},
      {"🐦" + std::string(100, 'y'), "🐦" + std::string(59, 'y')},
  };
  for (const auto& row : rows) EXPECT_EQ(export_file_stem(row.title), row.stem) << row.title;
}

// Besides naming, this checks that the title is escaped inside <title> while the body is written
// verbatim with its inline styles.
TEST(ExportHtml, WritesANewStandaloneFileEachTime) {
  test::TempDir dir;
  const fs::path downloads = fs::path(dir.path()) / "下载";  // created when missing
  auto first = export_article(downloads, "春日<随笔>", "<p style=\"color:#333333;\">正文</p>");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, downloads / "春日 随笔.html");
  const std::string text = test::read_file(*first);
  // rfind with position 0 only matches at the start, so this checks the file begins with the
  // doctype line.
  EXPECT_EQ(text.rfind("<!DOCTYPE html>\n<html lang=\"zh-CN\">", 0), 0u);
  EXPECT_NE(text.find("<meta charset=\"utf-8\">"), std::string::npos);
  EXPECT_NE(text.find("<title>春日&lt;随笔&gt;</title>"), std::string::npos);
  EXPECT_NE(text.find("<p style=\"color:#333333;\">正文</p>"), std::string::npos);

  // The second export has the same title, so the name gets " (2)" rather than replacing the first
  // file.
  auto second = export_article(downloads, "春日<随笔>", "<p>第二版</p>");
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, downloads / "春日 随笔 (2).html");
  EXPECT_NE(test::read_file(*first).find("正文"), std::string::npos);  // the first is untouched
}

TEST(ExportHtml, LocalImagesAreEmbedded) {
  test::TempDir dir;
  test::write_file(dir.path() + "/图.png", std::string("\x89PNG\r\n\x1A\nab", 10));
  const std::string body = "<img src=\"" + dir.path() + "/图.png\"><img src='file://" + dir.path() +
                           "/%E5%9B%BE.png'><img src=\"" + dir.path() + "/missing.png\"><img src=\"https://e.example/x.png\">";
  EXPECT_EQ(embed_local_images(body),
            "<img src=\"data:image/png;base64,iVBORw0KGgphYg==\"><img src=\"data:image/png;base64,iVBORw0KGgphYg==\">"
            "<img src=\"" + dir.path() + "/missing.png\"><img src=\"https://e.example/x.png\">");
}

// An empty folder path is refused with a message that starts as shown.
TEST(ExportHtml, NoDownloadFolderIsAClearError) {
  auto none = export_article({}, "标题", "<p>x</p>");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().rfind("找不到下载文件夹，无法导出", 0), 0u);

  // Through the command: a home without a download folder writes nothing anywhere.
  test::TempDir home;
  // XDG_CONFIG_HOME points inside the temporary home, so any config directory the command created
  // there would make the is_empty check fail.
  std::map<std::string, std::string> env = {{"HOME", home.path()}, {"XDG_CONFIG_HOME", home.path() + "/config"}};
  auto r = test::call("publish_export_html", {{"title", "标题"}, {"content", "<p>x</p>"}}, env);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.err.rfind("找不到下载文件夹", 0), 0u) << r.err;
  EXPECT_TRUE(fs::is_empty(home.path()));

  // Once the home has a Downloads folder, the same command writes there, using the plain title as
  // the file name.
  fs::create_directories(fs::path(home.path()) / "Downloads");
  r = test::call("publish_export_html", {{"title", "标题"}, {"content", "<p>x</p>"}}, env);
  ASSERT_TRUE(r.ok) << r.err;
  EXPECT_EQ(r.value["path"], home.path() + "/Downloads/标题.html");
}

}  // namespace
}  // namespace lark::publish
