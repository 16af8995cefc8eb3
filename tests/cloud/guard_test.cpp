// Who may call what, and what the service does with bad requests.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <thread>

#include "cloud_database.h"
#include "cloud_fixture.h"

namespace lark::test {
namespace {

// With an AI provider configured, as AI authorisations need one.
class Guard : public CloudTest {
 protected:
  static void SetUpTestSuite() {
    TempDir dir;
    start(ai_config_args(dir.path()));
  }
};

struct Route {
  const char* method;
  const char* path;
};

// Every operation that needs a signed-in user.
constexpr Route kSignedIn[] = {
    {"GET", "/api/v1/auth/me"},          {"POST", "/api/v1/ai/authorize"},
    {"POST", "/api/v1/ai/report"},       {"GET", "/api/v1/domains"},          {"GET", "/api/v1/topics"},
    {"GET", "/api/v1/topics?domain=finance"}, {"GET", "/api/v1/me/topics"},   {"POST", "/api/v1/me/topics"},
    {"DELETE", "/api/v1/me/topics/llm"}, {"GET", "/api/v1/sources"},          {"GET", "/api/v1/spots?mine=1&limit=30"},
    {"GET", "/api/v1/usage"},            {"GET", "/api/v1/usage?month=2026-01"}, {"GET", "/api/v1/publish/history"},
    {"POST", "/api/v1/publish"},         {"POST", "/api/v1/events/batch"},
    {"POST", "/api/v1/auth/logout"},  // last: it ends the session
};

std::string body_for(const std::string& method) { return method == "POST" ? R"({"events": []})" : ""; }

TEST_F(Guard, EveryOperationButLoginRegisterAndPlansNeedsAValidToken) {
  std::string token = register_user(api(), fresh_email("guard"));
  ASSERT_FALSE(token.empty());
  struct Header {
    const char* name;
    std::map<std::string, std::string> headers;
    const char* detail;
  } headers[] = {
      {"no header", {}, "请先登录"},
      {"forged token", {{"Authorization", "Bearer Zm9yZ2VkLXRva2VuLXRoYXQtd2FzLW5ldmVyLWlzc3VlZA"}}, "登录已失效，请重新登录"},
      {"empty token", {{"Authorization", "Bearer "}}, "登录凭据格式不正确，请重新登录"},
      {"other scheme", {{"Authorization", "Basic " + token}}, "登录凭据格式不正确，请重新登录"},
      {"token alone", {{"Authorization", token}}, "登录凭据格式不正确，请重新登录"},
      {"token hash as token", {{"Authorization", "Bearer ' OR 1=1 --"}}, "登录已失效，请重新登录"},
  };
  for (const auto& route : kSignedIn) {
    for (const auto& h : headers) {
      Reply r = api().send(route.method, route.path, body_for(route.method), h.headers);
      EXPECT_EQ(r.status, 401) << route.method << " " << route.path << " with " << h.name;
      EXPECT_EQ(r.body["detail"], h.detail) << route.path << " with " << h.name;
    }
    // The scheme is matched in any case.
    Reply ok = api().send(route.method, route.path, body_for(route.method), {{"Authorization", "bearer " + token}});
    EXPECT_NE(ok.status, 401) << route.method << " " << route.path << ": " << ok.text;
  }
  EXPECT_EQ(api().get("/api/v1/plans").status, 200);
  EXPECT_EQ(api().post("/api/v1/auth/login", {{"email", "x@y.cn"}, {"password", "12345678"}}).status, 400);
}

TEST_F(Guard, ExpiredTokensAreRefusedAndForgotten) {
  std::string token = register_user(api(), fresh_email("expired"));
  ASSERT_EQ(api().get("/api/v1/auth/me", token).status, 200);
  db_rows(server().db_path(), "UPDATE sessions SET expires_at = ?1", {std::to_string(std::time(nullptr) - 1)});
  Reply r = api().get("/api/v1/auth/me", token);
  EXPECT_EQ(r.status, 401);
  EXPECT_EQ(r.body["detail"], "登录已过期，请重新登录");
  Reply again = api().get("/api/v1/auth/me", token);
  EXPECT_EQ(again.body["detail"], "登录已失效，请重新登录");  // the expired session is gone
}

TEST_F(Guard, EventsBatchStoresTheCallersEvents) {
  std::string token = register_user(api(), fresh_email("events"));
  json batch = {{"events",
                 {{{"at", 1765500000000}, {"event", "login"}, {"props", {{"channel", "cloud"}}}},
                  {{"at", 1765500000001}, {"event", "topic_subscribe"}, {"props", {{"code", "llm"}}}},
                  {{"at", 1765500000002}, {"event", "client_launch"}, {"props", "odd but kept"}}}}};
  Reply r = api().post("/api/v1/events/batch", batch, token);
  ASSERT_EQ(r.status, 200) << r.text;
  EXPECT_EQ(r.body["accepted"], 3);
  EXPECT_EQ(api().post("/api/v1/events/batch", {{"events", json::array()}}, token).body["accepted"], 0);

  Reply unsigned_batch = api().post("/api/v1/events/batch", batch);
  EXPECT_EQ(unsigned_batch.status, 401);
  Reply no_list = api().post("/api/v1/events/batch", {{"events", "login"}}, token);
  EXPECT_EQ(no_list.status, 422);
  EXPECT_EQ(detail_loc(no_list), "body.events");

  std::string user_id = api().get("/api/v1/auth/me", token).body["user"]["id"];
  auto rows = db_rows(server().db_path(), "SELECT event, at FROM events WHERE user_id = ?1 ORDER BY id", {user_id});
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{
                      {"login", "1765500000000"}, {"topic_subscribe", "1765500000001"}, {"client_launch", "1765500000002"}}));

  // A larger batch is stored whole and in its order, however the rows are grouped on the way in.
  json many = json::array();
  std::vector<std::vector<std::string>> expected;
  for (int i = 0; i < 85; ++i) {
    bool named = i % 7 != 0;
    many.push_back(named ? json{{"event", "e" + std::to_string(i)}, {"at", i}} : json{{"at", i}});
    expected.push_back({named ? "e" + std::to_string(i) : "", std::to_string(i)});
  }
  ASSERT_EQ(api().post("/api/v1/events/batch", {{"events", many}}, token).status, 200);
  EXPECT_EQ(db_rows(server().db_path(), "SELECT event, at FROM events WHERE user_id = ?1 AND at < 1000 ORDER BY id",
                    {user_id}),
            expected);
}

json batch_of(int count, const json& entry) {
  json events = json::array();
  for (int i = 0; i < count; ++i) events.push_back(entry);
  return {{"events", events}};
}

TEST_F(Guard, EventBatchesAreBoundedInSizeShapeAndPace) {
  std::string token = register_user(api(), fresh_email("batch"));
  const json event = {{"at", 1765500000000}, {"event", "draft_autosave"}, {"props", json::object()}};
  struct Case {
    const char* name;
    json body;
    int status;
    const char* loc;
    const char* msg;
  } cases[] = {
      {"1,001 events", batch_of(1001, event), 422, "body.events", "每批最多 1000 条事件"},
      {"numbers", batch_of(3, 0), 422, "body.events.0", "事件必须是对象"},
      {"a list among objects", {{"events", {event, json::array({1, 2}), event}}}, 422, "body.events.1", "事件必须是对象"},
  };
  for (const auto& c : cases) {
    Reply r = api().post("/api/v1/events/batch", c.body, token);
    EXPECT_EQ(r.status, c.status) << c.name << ": " << r.text.substr(0, 200);
    EXPECT_EQ(detail_loc(r), c.loc) << c.name;
    EXPECT_EQ(detail_text(r), c.msg) << c.name;
  }

  // Full batches are written while others register: no registration waits on them.
  std::atomic<int> registered{0};
  std::thread writer([&] {
    Api own(server().port());
    for (int i = 0; i < 5; ++i) EXPECT_EQ(own.post("/api/v1/events/batch", batch_of(1000, event), token).status, 200);
  });
  for (int i = 0; i < 5; ++i) registered += register_user(api(), fresh_email("meanwhile")).empty() ? 0 : 1;
  writer.join();
  EXPECT_EQ(registered, 5);

  // 10,000 events a minute per account; the next batch is refused and another account carries on.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(api().post("/api/v1/events/batch", batch_of(1000, event), token).status, 200);
  Reply paced = api().post("/api/v1/events/batch", batch_of(1, event), token);
  EXPECT_EQ(paced.status, 429);
  EXPECT_EQ(paced.body["detail"], "事件上报过于频繁，请一分钟后再试");
  std::string other = register_user(api(), fresh_email("batch2"));
  EXPECT_EQ(api().post("/api/v1/events/batch", batch_of(1000, event), other).status, 200);
}

TEST_F(Guard, BadRequestsGetJsonRefusalsAndTheServerCarriesOn) {
  std::string token = register_user(api(), fresh_email("bad"));

  Reply unknown = api().get("/api/v1/no/such/path", token);
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.body["detail"], "接口不存在：GET /api/v1/no/such/path");
  EXPECT_EQ(api().send("PUT", "/api/v1/domains", "{}", {}).status, 404);
  EXPECT_EQ(api().get("/").status, 404);

  // Exactly 1 MiB is still read (one byte more is refused from the head: see hostile_test.cpp).
  std::string fits(1024 * 1024, ' ');
  fits.replace(0, 13, R"({"events":[]})");
  EXPECT_EQ(api().post_text("/api/v1/events/batch", fits, token).status, 200);

  for (const char* text : {"", "null", "[]", "\"text\"", "{", "{\"events\": [1,]}", "\xff\xfe"}) {
    Reply r = api().post_text("/api/v1/ai/authorize", text, token);
    EXPECT_TRUE(r.status == 400 || r.status == 422) << text << ": " << r.status;
    EXPECT_FALSE(detail_text(r).empty()) << text;
  }
  // Nesting deep enough to exhaust a thread's stack if it were followed.
  std::string deep = R"({"events":[)" + std::string(200000, '[') + std::string(200000, ']') + "]}";
  EXPECT_EQ(api().post_text("/api/v1/events/batch", deep, token).status, 400);
  EXPECT_EQ(api().get("/api/v1/auth/me", token).status, 200);
}

TEST_F(Guard, AiCallsPushesAndUsageFollowTheDailyQuota) {
  std::string token = register_user(api(), fresh_email("quota"));
  Reply bad = api().post("/api/v1/ai/authorize", {{"estTokens", "many"}}, token);
  EXPECT_EQ(bad.status, 422);
  EXPECT_EQ(detail_loc(bad), "body.scene");

  std::string grant;
  for (int i = 0; i < 20; ++i) {
    Reply r = api().post("/api/v1/ai/authorize", {{"scene", "polish"}, {"estTokens", 1200}}, token);
    ASSERT_EQ(r.status, 200) << "call " << i << ": " << r.text;
    EXPECT_EQ(r.body["quota"]["aiUsed"], i + 1);
    grant = r.body["grantId"];
  }
  Reply spent = api().post("/api/v1/ai/authorize", {{"scene", "polish"}, {"estTokens", 1200}}, token);
  EXPECT_EQ(spent.status, 403);
  EXPECT_EQ(spent.body["detail"], "今日 AI 调用次数已用完（20/20），明天再来或升级套餐");
  EXPECT_EQ(api().get("/api/v1/auth/me", token).body["plan"]["quota"]["aiUsed"], 20);

  Reply report = api().post("/api/v1/ai/report",
                            {{"grantId", grant}, {"inputTokens", 1000}, {"outputTokens", 234}, {"model", "m"}}, token);
  EXPECT_EQ(report.status, 200) << report.text;
  EXPECT_EQ(api().post("/api/v1/ai/report", {{"grantId", "not-mine"}}, token).status, 404);

  for (int i = 0; i < 3; ++i)
    ASSERT_EQ(api().post("/api/v1/publish", {{"title", "第 " + std::to_string(i) + " 篇"}, {"channel", "main"}}, token).status,
              201);
  Reply no_push = api().post("/api/v1/publish", {{"title", "第四篇"}}, token);
  EXPECT_EQ(no_push.status, 403);
  EXPECT_EQ(no_push.body["detail"], "今日推送次数已用完（3/3），明天再来或升级套餐");
  Reply history = api().get("/api/v1/publish/history", token);
  ASSERT_EQ(history.status, 200);
  ASSERT_EQ(history.body.size(), 3u);
  EXPECT_EQ(history.body[0]["title"], "第 2 篇");

  Reply usage = api().get("/api/v1/usage", token);
  ASSERT_EQ(usage.status, 200) << usage.text;
  EXPECT_EQ(usage.body["totals"], json({{"aiCalls", 20}, {"aiTokens", 1234}, {"pushes", 3}}));
  ASSERT_EQ(usage.body["days"].size(), 1u);
  EXPECT_EQ(usage.body["plan"]["quota"]["pushUsed"], 3);
  EXPECT_TRUE(api().get("/api/v1/usage?month=2020-01", token).body["days"].empty());
  Reply bad_month = api().get("/api/v1/usage?month=2026-13", token);
  EXPECT_EQ(bad_month.status, 422);
  EXPECT_EQ(detail_loc(bad_month), "query.month");
}

}  // namespace
}  // namespace lark::test
