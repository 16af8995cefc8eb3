// The push as the interface makes it: `larkwell-studio call` against the WeChat stand-in and a
// real lark-cloud, the AppSecret in a real gnome-keyring. Runs inside session.sh unlocked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <sstream>
#include <thread>

#include "cloud_process.h"
#include "app/command_table.h"
#include "command/dispatcher.h"
#include "base/json.h"
#include "publish/standin_process.h"
#include "publish/wechat_api.h"
#include "support/collecting_event_sink.h"
#include "support/process.h"

namespace lark {
namespace {

using test::kStandinAppId;
using test::kStandinSecret;

// Signature bytes followed by filler, sized differently so uploads of the two can be told apart.
const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + std::string(5000, 'p');
const std::string kJpg = std::string("\xFF\xD8\xFF\xE0", 4) + std::string(7000, 'j');

struct CallOutput {
  bool ok = false;
  json value;
  std::string err;
  std::vector<json> events;  // payloads of "publish://progress"
};

// The cloud and the WeChat server process are started once for the whole suite and shared. Each
// test then resets the WeChat server's state, registers a new user, and fills its own temporary
// home with a default channel, a stored AppSecret and a finalized draft through the same
// command-line calls a user would make.
class PushTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    cloud_ = std::make_unique<test::CloudProcess>();
    standin_ = std::make_unique<test::StandinProcess>();
  }
  static void TearDownTestSuite() {
    // Both processes are stopped when the suite ends.
    cloud_.reset();
    standin_.reset();
  }

  void SetUp() override {
    const char* session = std::getenv("LARK_TEST_SESSION");
    // The keyring must be unlocked for channel_store_secret, so without the session variable every
    // test here is skipped.
    if (session == nullptr || std::string(session) != "unlocked") GTEST_SKIP() << "needs tests/secrets/session.sh unlocked";
    ASSERT_TRUE(cloud_->ok());
    ASSERT_TRUE(standin_->ok());
    // Clears the recorded requests and drafts, so each test sees only what it caused.
    standin_->reset();
    api_ = std::make_unique<test::Api>(cloud_->port());
    token_ = test::register_user(*api_, test::fresh_email("push"));
    ASSERT_FALSE(token_.empty());

    test::write_file(home_.path() + "/pics/插图.png", kPng);
    test::write_file(home_.path() + "/pics/cover.jpg", kJpg);
    // Order matters: the channel must exist before its secret is stored, and the draft must be
    // finalized before it can be pushed.
    ASSERT_TRUE(call("channel_add", {{"name", "云雀读书"}, {"appId", kStandinAppId}, {"isDefault", true}}).ok);
    auto stored = call("channel_store_secret", {{"appId", kStandinAppId}, {"appSecret", kStandinSecret}});
    ASSERT_TRUE(stored.ok) << stored.err;
    auto draft = call("draft_create", {{"payload", {{"title", "春日随笔"}, {"content", "<p>原稿</p>"}}}});
    ASSERT_TRUE(draft.ok) << draft.err;
    draft_id_ = draft.value["id"];
    ASSERT_TRUE(call("draft_set_status", {{"id", draft_id_}, {"status", "finalized"}}).ok);
  }

  // Every child call gets the test home, a data directory inside it, and the base addresses of the
  // two test processes, so nothing touches the real home or the real services.
  std::map<std::string, std::string> env() const {
    return {{"HOME", home_.path()},
            {"XDG_DATA_HOME", home_.path() + "/data"},
            {"LARK_API_BASE", cloud_->base()},
            {"LARK_WECHAT_BASE", standin_->base()}};
  }

  // Runs the binary with "-" so args are read from stdin, then parses stdout one JSON object per
  // line. Non-object lines are skipped. Progress events are collected, and an "ok" line sets ok
  // and value. If no ok line appears, ok stays false and err holds the last error, or stays empty.
  CallOutput call(const std::string& name, const json& args) const {
    auto r = test::run_process({LARK_BINARY, "call", name, "-"}, env(), to_text(args));
    CallOutput out;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      json j = parse_json(line);
      if (!j.is_object()) continue;
      if (j.contains("event") && j["event"] == "publish://progress") out.events.push_back(j["payload"]);
      if (j.contains("ok")) {
        out.ok = true;
        out.value = j["ok"];
      }
      if (j.contains("err")) out.err = j["err"].get<std::string>();
    }
    return out;
  }

  // The body image is given as a file URL with its non-ASCII name percent-encoded, and the cover
  // as a plain path. The inline styles must survive the push unchanged.
  json push_args() const {
    const std::string pics = home_.path() + "/pics";
    return {{"draftId", draft_id_},
            {"appId", kStandinAppId},
            {"token", token_},
            {"title", "春日随笔"},
            {"author", "云雀"},
            {"content", "<section style=\"font-size:16px;color:#333333;\"><p style=\"margin:0 0 16px;\">春天来了。</p>"
                        "<p><img src=\"file://" + pics + "/%E6%8F%92%E5%9B%BE.png\" style=\"max-width:100%;\"></p></section>"},
            {"cover", pics + "/cover.jpg"}};
  }

  // Reads the status through the CLI, i.e. from the local store the push updates.
  std::string draft_status() const { return call("draft_get", {{"id", draft_id_}}).value["status"]; }
  // Pushes the cloud has recorded for this user.
  json history() const { return api_->get("/api/v1/publish/history", token_).body; }

  // Nothing happened anywhere: the draft is still finalized, WeChat has no draft, the cloud no push.
  void expect_nothing_changed() const {
    EXPECT_EQ(draft_status(), "finalized");
    EXPECT_EQ(standin_->drafts(), json::array());
    EXPECT_EQ(history(), json::array());
  }

  static inline std::unique_ptr<test::CloudProcess> cloud_;
  static inline std::unique_ptr<test::StandinProcess> standin_;
  std::unique_ptr<test::Api> api_;
  std::string token_;
  std::string draft_id_;
  // A new fixture object, and so a new temporary home, is made for each test.
  test::TempDir home_;
};

// The secret is read back from the keyring by service and account. The local database, its
// write-ahead log and the credentials file must not contain it.
TEST_F(PushTest, SecretLivesInTheKeyringOnly) {
  auto looked_up = test::run_process(
      {"secret-tool", "lookup", "service", "LarkwellStudio", "account", std::string("wechat.appsecret.") + kStandinAppId});
  EXPECT_EQ(looked_up.out, kStandinSecret);
  for (const char* file : {"/data/com.larkwell.studio/lark.db", "/data/com.larkwell.studio/lark.db-wal",
                           "/data/com.larkwell.studio/credentials.dat"})
    EXPECT_EQ(test::read_file(home_.path() + file).find(kStandinSecret), std::string::npos) << file;
  EXPECT_EQ(call("channel_has_secret", {{"appId", kStandinAppId}}).value, true);
  EXPECT_EQ(call("channel_has_secret", {{"appId", "wx_other"}}).value, false);
  // An AppID of only a space counts as empty.
  EXPECT_EQ(call("channel_store_secret", {{"appId", " "}, {"appSecret", "x"}}).err, "请填写公众号的 AppID");
  EXPECT_EQ(call("channel_store_secret", {{"appId", "wx1"}, {"appSecret", ""}}).err, "请填写公众号的 AppSecret");
}

// A first verification with the right secret succeeds. Error 40164 on the token request becomes
// the whitelist message with the IP the WeChat server reports.
TEST_F(PushTest, VerifyTellsWhatIsWrongWithTheChannel) {
  const json args = {{"appId", kStandinAppId}};
  auto verified = call("channel_verify", args);
  EXPECT_TRUE(verified.ok) << verified.err;

  standin_->fail("stable_token", 40164);
  EXPECT_NE(call("channel_verify", args).err.find("203.0.113.7 不在该公众号的 IP 白名单中"), std::string::npos);
  // Storing a wrong secret replaces the right one, so the next verification fails on the secret
  // itself.
  ASSERT_TRUE(call("channel_store_secret", {{"appId", kStandinAppId}, {"appSecret", "wrong"}}).ok);
  EXPECT_EQ(call("channel_verify", args).err.rfind("AppSecret 不正确", 0), 0u);
  EXPECT_EQ(call("channel_verify", {{"appId", "wx_no_secret"}}).err, "还没有保存这个公众号的 AppSecret，请在渠道设置中填写");

  std::vector<std::string> asked;
  for (const auto& r : standin_->requests()) asked.push_back(r["endpoint"]);
  // Only the three verifications that had a secret reached the WeChat server. The one without a
  // stored secret sent nothing.
  EXPECT_EQ(asked, (std::vector<std::string>{"stable_token", "stable_token", "stable_token"}));
}

TEST_F(PushTest, PushLandsInTheDraftBoxThenIsRecordedAndLocked) {
  auto pushed = call("publish_push", push_args());
  ASSERT_TRUE(pushed.ok) << pushed.err;

  // WeChat received inline-styled HTML with the uploaded image's address and the cover's media id.
  const json log = standin_->requests();
  // Four requests: token, body-image upload, cover upload as material, and the draft, as the
  // sequence in the token test below shows.
  ASSERT_EQ(log.size(), 4u) << log.dump();
  EXPECT_EQ(log[1]["endpoint"], "uploadimg");
  EXPECT_EQ(log[2]["endpoint"], "add_material");
  const json drafts = standin_->drafts();
  ASSERT_EQ(drafts.size(), 1u);
  const json& article = drafts[0]["article"];
  // The only change to the content is the img src, now the address uploadimg returned. Every style
  // attribute is left as it was.
  EXPECT_EQ(article["content"],
            "<section style=\"font-size:16px;color:#333333;\"><p style=\"margin:0 0 16px;\">春天来了。</p><p><img src=\"" +
                log[1]["url"].get<std::string>() + "\" style=\"max-width:100%;\"></p></section>");
  EXPECT_EQ(article["thumb_media_id"], log[2]["mediaId"]);
  EXPECT_EQ(article["digest"], "春天来了。");
  // mediaId is the one the WeChat server gave the new draft.
  EXPECT_EQ(pushed.value["mediaId"], drafts[0]["media_id"]);
  EXPECT_EQ(pushed.value["uploadedImages"], 1);
  EXPECT_EQ(pushed.value["warnings"], json::array());

  // Recorded in the cloud, then the draft is pushed.
  EXPECT_EQ(pushed.value["draft"]["status"], "pushed");
  EXPECT_EQ(draft_status(), "pushed");
  const json h = history();
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0]["title"], "春日随笔");
  EXPECT_EQ(h[0]["channel"], "云雀读书");
  EXPECT_EQ(h[0]["draftId"], draft_id_);
  EXPECT_EQ(pushed.value["record"]["id"], h[0]["id"]);

  std::vector<std::string> steps;
  for (const auto& e : pushed.events) {
    EXPECT_EQ(e["draftId"], draft_id_);
    steps.push_back(e["step"]);
  }
  // Progress steps arrive in this order, each tagged with the draft id. The cloud record comes
  // after the WeChat draft, and the status change comes last.
  EXPECT_EQ(steps, (std::vector<std::string>{"check", "plan", "token", "images", "cover", "draft", "record", "status"}));

  // A pushed draft is not pushed twice.
  standin_->reset();
  auto again = call("publish_push", push_args());
  EXPECT_EQ(again.err, "这篇稿件已推送到草稿箱，不能重复推送");
  EXPECT_EQ(standin_->requests(), json::array());
}

TEST_F(PushTest, WhitelistRefusalSaysWhereToAddTheAddressAndChangesNothing) {
  standin_->fail("stable_token", 40164);
  auto pushed = call("publish_push", push_args());
  ASSERT_FALSE(pushed.ok);
  EXPECT_NE(pushed.err.find("本机的公网 IP 203.0.113.7 不在该公众号的 IP 白名单中"), std::string::npos) << pushed.err;
  EXPECT_NE(pushed.err.find("设置与开发 → 基本配置"), std::string::npos) << pushed.err;
  expect_nothing_changed();
  // A push that failed at the token step does not count against the day's quota.
  EXPECT_EQ(api_->get("/api/v1/auth/me", token_).body["plan"]["quota"]["pushUsed"], 0);
}

TEST_F(PushTest, ExhaustedPlanStopsBeforeWeChat) {
  // Three pushes recorded elsewhere use up the 3 allowed per day, as the message 3/3 shows.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(api_->post("/api/v1/publish", {{"title", "别处的推送"}}, token_).status, 201);
  auto pushed = call("publish_push", push_args());
  EXPECT_EQ(pushed.err, "今日推送次数已用完（3/3），明天再来或升级套餐");
  EXPECT_EQ(standin_->requests(), json::array());  // WeChat never heard of it
  EXPECT_EQ(draft_status(), "finalized");
  EXPECT_EQ(history().size(), 3u);
}

// Each row breaks one input of a push that would otherwise succeed, and expects its exact error.
// An unknown draft surfaces the database error text as is, and 99 ASCII characters count as 99.
TEST_F(PushTest, RefusedBeforeAnythingIsSent) {
  struct Row {
    const char* name;
    std::function<void(json&)> change;
    const char* err;
  };
  const std::vector<Row> rows = {
      {"bad session", [](json& a) { a["token"] = "nonsense"; }, "登录已失效，请重新登录"},
      {"unknown channel", [](json& a) { a["appId"] = "wx_unknown"; }, "没有 AppID 为 wx_unknown 的公众号渠道，请先添加渠道"},
      {"title too long", [](json& a) { a["title"] = std::string(33 * 3, 'x'); }, "标题最多 32 个字，现在是 99 个字"},
      {"no cover", [](json& a) { a.erase("cover"); }, "请选择封面图片（JPG 或 PNG）"},
      {"unknown draft", [](json& a) { a["draftId"] = "missing"; }, "get draft missing: Query returned no rows"},
  };
  for (const auto& row : rows) {
    json args = push_args();
    row.change(args);
    EXPECT_EQ(call("publish_push", args).err, row.err) << row.name;
  }
  // A draft that is only approved, not finalized, is refused. Its status is then restored so that
  // only the secret differs for the next check.
  ASSERT_TRUE(call("draft_set_status", {{"id", draft_id_}, {"status", "approved"}}).ok);
  EXPECT_EQ(call("publish_push", push_args()).err, "只有已定稿的稿件才能推送，请先定稿");
  ASSERT_TRUE(call("draft_set_status", {{"id", draft_id_}, {"status", "finalized"}}).ok);
  ASSERT_TRUE(call("channel_delete_secret", {{"appId", kStandinAppId}}).ok);
  EXPECT_EQ(call("publish_push", push_args()).err, "还没有保存这个公众号的 AppSecret，请在渠道设置中填写");
  // None of these refusals sent anything to WeChat, and nothing was recorded or changed.
  EXPECT_EQ(standin_->requests(), json::array());
  expect_nothing_changed();
}

// Pushes in process, as the window runs them (the environment is this process's own), so that a
// test can act while a push waits: a busy answer to the draft makes it wait 0.3 s before sending
// the draft again.
class InProcessPushTest : public PushTest {
 protected:
  // The parent's SetUp has already built the home and the draft. The same environment is then
  // copied into this process, because the dispatcher here reads it directly rather than through a
  // child process.
  void SetUp() override {
    PushTest::SetUp();
    // Stops if the parent skipped or failed, since its fixtures are then incomplete.
    if (IsSkipped() || HasFatalFailure()) return;
    for (const auto& [name, value] : env()) setenv(name.c_str(), value.c_str(), 1);
    publish::forget_wechat_tokens();  // the stand-in forgot them too
    paths_ = make_platform_path_service();
    // Commands run through the same table the binary uses, with progress events collected by
    // events_ instead of printed.
    dispatcher_ = std::make_unique<Dispatcher>(command_table(), *paths_, events_, runtime_);
  }
  // Starts a push that stops for a moment at the draft step, and waits until it got there.
  std::future<Result<json>> push_held_at_draft() {
    // The next draft_add gets errcode -1, a busy answer, so the push waits before sending the
    // draft again.
    standin_->fail("draft_add", -1, 1);
    auto push = std::async(std::launch::async, [this] { return dispatcher_->call("publish_push", push_args()); });
    auto reached = [&] {
      for (const auto& [name, payload] : events_.events())
        if (payload["step"] == "draft") return true;
      return false;
    };
    // Polls every 5 ms, up to 2000 times or about 10 s, until the draft step's progress event
    // appears. The push stays paused there.
    for (int i = 0; i < 2000 && !reached(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(reached());
    return push;
  }

  std::unique_ptr<PathService> paths_;
  CollectingEventSink events_;
  TaskRuntime runtime_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

// While the first push of this draft is waiting, a second push of the same draft is refused at
// once rather than queued.
TEST_F(InProcessPushTest, BusyDraftBoxIsRetriedAndASecondPushWaitsItsTurn) {
  auto first = push_held_at_draft();
  auto second = dispatcher_->call("publish_push", push_args());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "这篇稿件正在推送，请等这次推送结束");

  auto pushed = first.get();
  ASSERT_TRUE(pushed) << pushed.error();
  std::vector<std::string> draft_calls;
  for (const auto& r : standin_->requests())
    if (r["endpoint"] == "draft_add") draft_calls.push_back(std::to_string(r["errcode"].get<long long>()));
  // The draft box was asked twice: first the busy answer, then success. So one WeChat draft and
  // one cloud record result.
  EXPECT_EQ(draft_calls, (std::vector<std::string>{"-1", "0"}));
  EXPECT_EQ(standin_->drafts().size(), 1u);
  EXPECT_EQ(history().size(), 1u);
  EXPECT_EQ(draft_status(), "pushed");
}

// Pushes two different drafts one after another in the same process, so the WeChat token obtained
// by the first can be reused by the second.
TEST_F(InProcessPushTest, TokenIsKeptBetweenPushesAndRefreshedWhenItExpired) {
  auto second = call("draft_create", {{"payload", {{"title", "第二篇"}}}});
  ASSERT_TRUE(second.ok);
  ASSERT_TRUE(call("draft_set_status", {{"id", second.value["id"]}, {"status", "finalized"}}).ok);

  ASSERT_TRUE(dispatcher_->call("publish_push", push_args()));
  // Makes the WeChat server reject the token it issued, so the kept token is stale when the second
  // push starts.
  standin_->expire_tokens();
  json args = push_args();
  args["draftId"] = second.value["id"];
  auto pushed = dispatcher_->call("publish_push", args);
  ASSERT_TRUE(pushed) << pushed.error();

  std::vector<std::string> seen;
  for (const auto& r : standin_->requests())
    seen.push_back(r["endpoint"].get<std::string>() + ":" + std::to_string(r["errcode"].get<long long>()));
  // The first push fetches a token once. In the second, the kept token is rejected with 42001 on
  // the first upload, and a new token is fetched before that upload is sent again.
  EXPECT_EQ(seen, (std::vector<std::string>{"stable_token:0", "uploadimg:0", "add_material:0", "draft_add:0",
                                            // the second push starts with the kept token, which ran out
                                            "uploadimg:42001", "stable_token:0", "uploadimg:0", "add_material:0",
                                            "draft_add:0"}));
  EXPECT_EQ(standin_->drafts().size(), 2u);
}

// Two pushes recorded elsewhere leave one of three, so the plan check at the start passes. A third
// is recorded while the push waits at the draft step, so the cloud refuses the record afterward.
TEST_F(InProcessPushTest, CloudRefusingTheRecordAfterWeChatAcceptedIsAWarning) {
  for (int i = 0; i < 2; ++i) ASSERT_EQ(api_->post("/api/v1/publish", {{"title", "别处的推送"}}, token_).status, 201);
  auto push = push_held_at_draft();  // the plan check saw 2/3
  ASSERT_EQ(api_->post("/api/v1/publish", {{"title", "同时的推送"}}, token_).status, 201);

  auto pushed = push.get();
  ASSERT_TRUE(pushed) << pushed.error();
  // Because WeChat already holds the draft, the push still succeeds. The cloud's refusal comes
  // back as a warning and there is no record.
  EXPECT_EQ((*pushed)["warnings"],
            json::array({"文章已进入公众号草稿箱，但云端没有记下这次推送：今日推送次数已用完（3/3），明天再来或升级套餐"}));
  EXPECT_EQ((*pushed)["record"], nullptr);
  EXPECT_EQ(standin_->drafts().size(), 1u);
  EXPECT_EQ(draft_status(), "pushed");  // it is in the draft box: locked, so it is not pushed twice
}

}  // namespace
}  // namespace lark
