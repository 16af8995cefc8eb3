// The WeChat client and WeChat's part of the push, in process, against the stand-in.
#include "publish/wechat_api.h"

#include <gtest/gtest.h>

#include "cloudlink/loopback_server.h"
#include "publish/push.h"
#include "publish/wechat_errors.h"
#include "publish/standin_process.h"
#include "support/process.h"

namespace lark::publish {
namespace {

using namespace std::chrono_literals;
using test::kStandinAppId;
using test::kStandinSecret;

const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(2000, 'p');
const std::string kJpg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(3000, 'j');
const std::string kGif = "GIF89a" + std::string(100, 'g');

// The endpoints the stand-in was called on, with the errcode it answered: "uploadimg:42001".
std::vector<std::string> calls(const json& requests) {
  std::vector<std::string> out;
  // Joins each log entry's endpoint and errcode, e.g. {"endpoint":"uploadimg","errcode":42001}
  // becomes "uploadimg:42001", so a whole exchange compares as one vector.
  for (const auto& r : requests) out.push_back(r["endpoint"].get<std::string>() + ":" + std::to_string(r["errcode"].get<long long>()));
  return out;
}

class WeChatClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { process_ = std::make_unique<test::StandinProcess>(); }
  static void TearDownTestSuite() { process_.reset(); }
  void SetUp() override {
    ASSERT_TRUE(process_->ok());
    standin_.reset();
    forget_wechat_tokens();
  }
  WeChatClient client(std::string secret = kStandinSecret, std::string app_id = kStandinAppId) {
    // The {5ms, 10ms} delays give a busy answer two retries, as BusyIsRetriedAfterEachDelay
    // counts, and are kept short so the tests run quickly.
    return WeChatClient(standin_.base(), app_id, secret, {5ms, 10ms});
  }
  static Image image(const std::string& bytes) {
    // The format is sniffed from the bytes and the file name follows it, so kPng uploads as
    // "image.png", which the article test checks in the log.
    Image i{bytes, sniff_image_format(bytes), ""};
    i.file_name = "image." + i.format;
    return i;
  }

  static inline std::unique_ptr<test::StandinProcess> process_;
  // Bound when each test object is built, which is after SetUpTestSuite has created the process.
  test::StandinProcess& standin_ = *process_;
};

TEST_F(WeChatClientTest, TokenIsFetchedOnceAndSharedByClients) {
  auto a = client();
  ASSERT_TRUE(a.upload_body_image(image(kPng)));
  auto b = client();
  ASSERT_TRUE(b.upload_body_image(image(kJpg)));
  // The second client reuses the first one's token, so a single stable_token call precedes both
  // uploads.
  EXPECT_EQ(calls(standin_.requests()), (std::vector<std::string>{"stable_token:0", "uploadimg:0", "uploadimg:0"}));
}

TEST_F(WeChatClientTest, ExpiredTokenIsRefreshedOnce) {
  auto c = client();
  ASSERT_TRUE(c.ensure_token());
  standin_.expire_tokens();
  auto url = c.upload_body_image(image(kPng));
  ASSERT_TRUE(url) << url.error();
  // The expired token draws 42001, then one refresh and a retry with the new token; the next check
  // confirms the two token values differ.
  EXPECT_EQ(calls(standin_.requests()),
            (std::vector<std::string>{"stable_token:0", "uploadimg:42001", "stable_token:0", "uploadimg:0"}));
  const json log = standin_.requests();
  EXPECT_NE(log[1]["token"], log[3]["token"]);

  // A token refused again right after the refresh is not refreshed a second time.
  standin_.reset();
  // Two scripted 40001 answers: the first triggers the refresh, and the second comes back as the
  // error without another refresh.
  standin_.fail("add_material", 40001, 2);
  auto media = c.upload_cover(image(kJpg));
  ASSERT_FALSE(media);
  EXPECT_EQ(media.error(), wechat_error_message(40001, ""));
  EXPECT_EQ(calls(standin_.requests()),
            (std::vector<std::string>{"add_material:40001", "stable_token:0", "add_material:40001"}));
}

TEST_F(WeChatClientTest, BusyIsRetriedAfterEachDelay) {
  auto c = client();
  auto cover = c.upload_cover(image(kJpg));
  ASSERT_TRUE(cover);
  standin_.reset();
  forget_wechat_tokens();
  // Busy (-1) is scripted once on the token fetch and twice on the upload; each one is retried
  // until the log shows success.
  standin_.fail("stable_token", -1, 1);
  standin_.fail("uploadimg", -1, 2);
  ASSERT_TRUE(c.upload_body_image(image(kPng)));
  EXPECT_EQ(calls(standin_.requests()), (std::vector<std::string>{"stable_token:-1", "stable_token:0", "uploadimg:-1",
                                                                 "uploadimg:-1", "uploadimg:0"}));
  // Busy on every attempt: one try and one per delay, then the busy message.
  standin_.reset();
  // times 0 keeps the rule for every call, so all three attempts get -1.
  standin_.fail("uploadimg", -1, 0);
  auto url = c.upload_body_image(image(kPng));
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error(), wechat_error_message(-1, ""));
  // The token is still cached: one try and two retries.
  EXPECT_EQ(calls(standin_.requests()), (std::vector<std::string>{"uploadimg:-1", "uploadimg:-1", "uploadimg:-1"}));
}

TEST_F(WeChatClientTest, RefusalsBecomeTheirSentences) {
  struct Row {
    const char* name;
    std::function<Result<std::string>(WeChatClient&)> act;
    std::string secret;
    const char* script_endpoint;  // "" when the stand-in refuses by its own rules
    long long code;
    const char* errmsg = "";  // what the stand-in says, where the sentence quotes it
  };
  const json article = {{"title", "标题"}, {"content", "<p>正文</p>"}, {"thumb_media_id", "none"}};
  std::vector<Row> rows = {
      {"whitelist", [](WeChatClient& c) { return c.ensure_token(); }, kStandinSecret, "stable_token", 40164,
       "invalid ip 203.0.113.7 ipv6 ::ffff:203.0.113.7, not in whitelist rid: 6571a3f0-1b2c3d4e"},
      {"client ip", [](WeChatClient& c) { return c.ensure_token(); }, kStandinSecret, "stable_token", 61004},
      {"wrong secret", [](WeChatClient& c) { return c.ensure_token(); }, "wrong", "", 40125},
      {"daily limit", [&](WeChatClient& c) { return c.add_draft(article); }, kStandinSecret, "draft_add", 45009},
      {"content refused", [&](WeChatClient& c) { return c.add_draft(article); }, kStandinSecret, "draft_add", 45166},
      {"unknown cover", [&](WeChatClient& c) { return c.add_draft(article); }, kStandinSecret, "", 40007},
      {"title too long", [&](WeChatClient& c) {
         json long_title = article;
         long_title["title"] = std::string(33 * 3, 'x');
         return c.add_draft(long_title);
       }, kStandinSecret, "", 45003},
      {"gif body image", [](WeChatClient& c) { return c.upload_body_image(image(kGif)); }, kStandinSecret, "", 40005},
      {"body image of 1 MB", [](WeChatClient& c) {
         return c.upload_body_image(image(kPng.substr(0, 8) + std::string((1 << 20) - 8, 'p')));
       }, kStandinSecret, "", 40009},
  };
  for (auto& row : rows) {
    standin_.reset();
    forget_wechat_tokens();
    if (*row.script_endpoint) standin_.fail(row.script_endpoint, row.code);
    auto c = client(row.secret);
    auto result = row.act(c);
    ASSERT_FALSE(result) << row.name;
    const json log = standin_.requests();
    // The last logged request is the one that failed; earlier entries can be the token fetch made
    // before a draft or an upload.
    EXPECT_EQ(log.back()["errcode"], row.code) << row.name;
    EXPECT_EQ(result.error(), wechat_error_message(row.code, row.errmsg)) << row.name;
  }
  auto unknown = client(kStandinSecret, "wx0000000000000000").ensure_token();
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), wechat_error_message(40013, ""));

  // A port with nothing listening gives the message for an unreachable server.
  WeChatClient nowhere("http://127.0.0.1:" + std::to_string(test::unused_port()), kStandinAppId, kStandinSecret, {});
  auto down = nowhere.ensure_token();
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error(), "连不上微信服务器，请检查网络后重试");
}

TEST_F(WeChatClientTest, SendsTheArticleWithUploadedImagesAndCover) {
  test::TempDir dir;
  test::write_file(dir.path() + "/a.png", kPng);
  test::write_file(dir.path() + "/b.jpg", kJpg);
  test::write_file(dir.path() + "/cover.jpg", kJpg);
  ArticleFields fields{"春日随笔", "云雀", std::nullopt,
                       "<p>开头</p><img src=\"" + dir.path() + "/a.png\"><p>中间</p><img src='file://" + dir.path() +
                           "/b.jpg'><img src=\"" + dir.path() + "/a.png\"><img src=\"http://mmbiz.qpic.cn/mmbiz_png/old/0\">",
                       dir.path() + "/cover.jpg"};
  Preparation prep = prepare_article(fields);
  ASSERT_TRUE(prep.problems.empty()) << join_problems(prep.problems);
  std::vector<std::string> steps;
  auto c = client();
  auto sent = send_to_wechat(c, prep.article, "https://example.com/原文",
                             [&](std::string_view step, const json& d) {
                               steps.push_back(std::string(step) + (d.contains("done") ? std::to_string(d["done"].get<int>()) : ""));
                             });
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(sent->uploaded, 2u);  // the repeated image once, WeChat's own not at all
  EXPECT_EQ(steps, (std::vector<std::string>{"token", "images0", "images1", "cover", "draft"}));

  const json log = standin_.requests();
  EXPECT_EQ(calls(log), (std::vector<std::string>{"stable_token:0", "uploadimg:0", "uploadimg:0", "add_material:0",
                                                  "draft_add:0"}));
  // Entries 1 and 2 are the two body uploads and entry 3 is the cover; b.jpg and cover.jpg carry
  // the same kJpg bytes.
  for (int i : {1, 2, 3}) {
    EXPECT_EQ(log[i]["fileType"], i == 1 ? "image/png" : "image/jpeg");
    EXPECT_EQ(log[i]["fileName"], i == 1 ? "image.png" : "image.jpg");
    EXPECT_EQ(log[i]["fileSize"], i == 1 ? kPng.size() : kJpg.size());
  }
  const json drafts = standin_.drafts();
  ASSERT_EQ(drafts.size(), 1u);
  const json& article = drafts[0]["article"];
  const std::string a_url = log[1]["url"], b_url = log[2]["url"];
  EXPECT_EQ(article["content"], "<p>开头</p><img src=\"" + a_url + "\"><p>中间</p><img src=\"" + b_url + "\"><img src=\"" +
                                    a_url + "\"><img src=\"http://mmbiz.qpic.cn/mmbiz_png/old/0\">");
  EXPECT_EQ(article["thumb_media_id"], log[3]["mediaId"]);
  EXPECT_EQ(article["title"], "春日随笔");
  EXPECT_EQ(article["author"], "云雀");
  EXPECT_EQ(article["digest"], "开头 中间");
  EXPECT_EQ(article["content_source_url"], "https://example.com/原文");
  EXPECT_EQ(drafts[0]["media_id"], sent->media_id);
}

TEST_F(WeChatClientTest, ImageProblemsAreFoundBeforeAnythingIsSent) {
  test::TempDir dir;
  test::write_file(dir.path() + "/big.png", std::string("\x89PNG\r\n\x1A\n", 8) + std::string(1 << 20, 'p'));
  test::write_file(dir.path() + "/anim.gif", kGif);
  ArticleFields fields{"标题", "", std::nullopt,
                       "<p>x</p><img src=\"" + dir.path() + "/big.png\"><img src=\"" + dir.path() + "/none.png\">",
                       dir.path() + "/anim.gif"};
  // prepare_article takes no client and only reads local files, so all three problems are found
  // before any request is made.
  Preparation prep = prepare_article(fields);
  EXPECT_EQ(join_problems(prep.problems),
            "第 1 张正文图片须小于 1 MB，现在是 1.00 MB，请压缩后重新插入；第 2 张正文图片 " + dir.path() +
                "/none.png 无法读取：找不到图片文件 " + dir.path() + "/none.png；封面图片须为 JPG 或 PNG 格式，现在是 gif");
}

}  // namespace
}  // namespace lark::publish
