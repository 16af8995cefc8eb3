// The client's own road to the service: `larkwell-studio call cloud_http_request` and the
// telemetry queue, with LARK_API_BASE pointing at a running lark-cloud.
#include <gtest/gtest.h>

#include "cloud_database.h"
#include "cloud_fixture.h"

namespace lark::test {
namespace {

class Relay : public CloudTest {
 protected:
  // The last line that `call` printed, as JSON: {"ok": …} or {"err": …}.
  json call(const std::string& name, const json& args) {
    ProcessResult r = run_call(name, to_text(args),
                               {{"LARK_API_BASE", " " + server().base() + "///"}, {"XDG_DATA_HOME", data_.path()}});
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    json last = parse_json(out.substr(out.rfind('\n') == std::string::npos ? 0 : out.rfind('\n') + 1));
    EXPECT_FALSE(last.is_discarded()) << name << " printed: " << r.out << r.err;
    return last;
  }
  TempDir data_;
};

TEST_F(Relay, RegisterLoginAndMeThroughTheRelay) {
  std::string email = fresh_email("relay");
  json reg = call("cloud_http_request",
                  {{"method", "POST"},
                   {"path", "/api/v1/auth/register"},
                   {"body", {{"email", email}, {"password", "relay pass 1"}, {"nickname", "中继"}, {"invite_code", nullptr}}},
                   {"timeoutSecs", 30}});
  ASSERT_TRUE(reg.contains("ok")) << reg;
  EXPECT_EQ(reg["ok"]["status"], 201);
  EXPECT_EQ(reg["ok"]["body"]["user"]["nickname"], "中继");

  json login = call("cloud_http_request", {{"method", "POST"},
                                           {"path", "/api/v1/auth/login"},
                                           {"body", {{"email", email}, {"password", "relay pass 1"}}},
                                           {"timeoutSecs", 12}});
  ASSERT_EQ(login["ok"]["status"], 200) << login;
  std::string token = login["ok"]["body"]["token"];

  json me = call("cloud_http_request", {{"method", "GET"}, {"path", "/api/v1/auth/me"}, {"token", token}});
  EXPECT_EQ(me["ok"]["status"], 200);
  EXPECT_EQ(me["ok"]["body"]["user"]["email"], email);
  EXPECT_EQ(me["ok"]["body"]["plan"]["quota"]["aiLimit"], 20);

  json spots = call("cloud_http_request", {{"method", "GET"}, {"path", "/api/v1/spots?topics=llm%2Cgold&limit=5"}, {"token", token}});
  EXPECT_EQ(spots["ok"]["status"], 200);
  EXPECT_EQ(spots["ok"]["body"].size(), 5u);

  // Refusals come back as responses, with the detail the interface shows.
  json anonymous = call("cloud_http_request", {{"method", "GET"}, {"path", "/api/v1/auth/me"}});
  EXPECT_EQ(anonymous["ok"]["status"], 401);
  EXPECT_EQ(anonymous["ok"]["body"]["detail"], "请先登录");
  json over = call("cloud_http_request",
                   {{"method", "POST"}, {"path", "/api/v1/auth/register"}, {"body", {{"email", email}, {"password", "x"}}}});
  EXPECT_EQ(over["ok"]["status"], 422);
  EXPECT_EQ(over["ok"]["body"]["detail"][0]["loc"], json({"body", "password"}));
}

TEST_F(Relay, QueuedEventsReachTheServiceInOneBatch) {
  std::string token = register_user(api(), fresh_email("queue"));
  ASSERT_FALSE(token.empty());
  ASSERT_EQ(call("track_event", {{"event", "login"}, {"props", {{"channel", "cloud"}}}}), json({{"ok", nullptr}}));
  ASSERT_EQ(call("track_event", {{"event", "topic_subscribe"}, {"props", {{"code", "llm"}}}}), json({{"ok", nullptr}}));

  // Without a token the service refuses and the queue stays.
  json refused = call("flush_events", json::object());
  EXPECT_EQ(refused, json({{"err", "server rejected: 401"}}));
  EXPECT_EQ(call("flush_events", {{"token", token}}), json({{"ok", 2}}));
  EXPECT_EQ(call("flush_events", {{"token", token}}), json({{"ok", 0}}));

  std::string user_id = api().get("/api/v1/auth/me", token).body["user"]["id"];
  auto rows = db_rows(server().db_path(), "SELECT event FROM events WHERE user_id = ?1 ORDER BY id", {user_id});
  EXPECT_EQ(rows, (std::vector<std::vector<std::string>>{{"login"}, {"topic_subscribe"}}));
}

}  // namespace
}  // namespace lark::test
