// The publishing commands through `larkwell-studio call`, where no outside service is needed.
#include <gtest/gtest.h>

#include "secrets/answer.h"
#include "support/process.h"

namespace lark::publish {
namespace {

// The body image is 3 leading bytes plus 1 MiB of filler, so it is over the 1 MB body-image limit.
// The cover is a small signature-only PNG.
TEST(PublishCheck, CommandListsEveryProblemAndTheDigest) {
  test::TempDir dir;
  test::write_file(dir.path() + "/big.jpg", std::string("\xFF\xD8\xFF", 3) + std::string(1 << 20, 'j'));
  test::write_file(dir.path() + "/cover.png", std::string("\x89PNG\r\n\x1A\n", 8));
  std::map<std::string, std::string> env = {{"HOME", dir.path()}};
  const json base = {{"title", "春日"},
                     {"content", "<p>正文。</p><img src=\"" + dir.path() + "/big.jpg\">"},
                     {"cover", dir.path() + "/cover.png"}};
  auto r = test::call("publish_check", base, env);
  ASSERT_TRUE(r.ok) << r.err;
  // The only problem is the oversized image, counted as the first body image. The digest is
  // derived from the paragraph text.
  EXPECT_EQ(r.value, json({{"digest", "正文。"},
                           {"problems", {{{"field", "image"}, {"message", "第 1 张正文图片须小于 1 MB，现在是 1.00 MB，请压缩后重新插入"}}}}}));

  // A blank title fails the text checks. The oversized image is still referenced but is absent
  // from the problems, and the given digest is returned as is.
  json text_problems = base;
  text_problems["title"] = "";
  text_problems["digest"] = "自定摘要";
  r = test::call("publish_check", text_problems, env);
  ASSERT_TRUE(r.ok) << r.err;
  // The images are read only once the text passes.
  EXPECT_EQ(r.value, json({{"digest", "自定摘要"}, {"problems", {{{"field", "title"}, {"message", "请填写标题（1–32 个字）"}}}}}));
}

}  // namespace
}  // namespace lark::publish
