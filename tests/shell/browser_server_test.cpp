// The browser mode's front door, in process: the token hand-over and the requests it refuses.
#include "shell/browser_server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>
#include <string>
#include <thread>

#include "lib/json.h"
#include "support/process.h"

namespace lark {
namespace {

class BrowserServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_DATA_HOME", (home_.path() + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_.path() + "/cache").c_str(), 1);
    setenv("HOME", home_.path().c_str(), 1);
    paths_ = make_platform_path_service();
    server_ = std::make_unique<BrowserServer>(*paths_);
    auto bound = server_->bind(0);
    ASSERT_TRUE(bound.ok()) << bound.error();
    port_ = *bound;
    thread_ = std::thread([this] { server_->serve(); });
    host_ = "127.0.0.1:" + std::to_string(port_);
    std::string address = server_->address();
    token_ = address.substr(address.find("token=") + 6);
  }
  void TearDown() override {
    server_->stop();
    thread_.join();
    server_.reset();
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(30, 0);
    return c;
  }
  std::string cookie() const { return "lark_token_" + std::to_string(port_) + "=" + token_; }

  test::TempDir home_;
  std::unique_ptr<PathService> paths_;
  std::unique_ptr<BrowserServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::string host_, token_;
};

TEST_F(BrowserServerTest, AddressHandsTheTokenOverAsAStrictHttpOnlyCookie) {
  EXPECT_EQ(server_->address(), "http://" + host_ + "/?token=" + token_);
  EXPECT_EQ(token_.size(), 64u);
  auto c = client();
  auto res = c.Get("/?token=" + token_);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 303);
  EXPECT_EQ(res->get_header_value("Location"), "/");
  EXPECT_EQ(res->get_header_value("Set-Cookie"), cookie() + "; Path=/; HttpOnly; SameSite=Strict");

  auto wrong = c.Get("/?token=" + std::string(64, '0'));
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 401);
  EXPECT_FALSE(wrong->has_header("Set-Cookie"));
}

TEST_F(BrowserServerTest, CommandsAnswerWithTheCommandLineShape) {
  auto c = client();
  httplib::Headers headers{{"Cookie", cookie()}, {"Origin", "http://" + host_}};
  struct Case {
    const char* path;
    const char* body;
    const char* expected;
  } cases[] = {
      {"/ipc/nope", "{}", R"({"err":"Command nope not found"})"},
      {"/ipc/APP_PATHS", "", R"({"err":"Command APP_PATHS not found"})"},
  };
  for (const Case& k : cases) {
    auto res = c.Post(k.path, headers, k.body, "application/json");
    ASSERT_TRUE(res) << k.path;
    EXPECT_EQ(res->status, 200) << k.path;
    EXPECT_EQ(res->body, k.expected) << k.path;
  }
  auto paths = c.Post("/ipc/app_paths", headers, "", "application/json");
  ASSERT_TRUE(paths);
  json answer = parse_json(paths->body);
  ASSERT_TRUE(answer.contains("ok")) << paths->body;
  EXPECT_EQ(answer["ok"]["data"], home_.path() + "/data/com.larkwell.studio");

  auto bad = c.Post("/ipc/app_paths", headers, "{", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
}

TEST_F(BrowserServerTest, RefusesRequestsWithoutTokenOrFromElsewhere) {
  const std::string origin = "http://" + host_;
  const std::string port = std::to_string(port_);
  const std::string other_port = std::to_string(port_ == 65535 ? port_ - 1 : port_ + 1);
  std::string changed = token_;
  changed.back() = changed.back() == '0' ? '1' : '0';
  // Tokens that a comparison by prefix, or one that stops early, would let through.
  const std::string near_tokens[] = {token_.substr(0, 1), token_.substr(0, 63), changed, token_ + "0", ""};
  auto with_token = [&](const std::string& t) { return "lark_token_" + port + "=" + t; };
  struct Case {
    const char* what;
    const char* method;
    std::string path;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"no cookie", "POST", "/ipc/app_paths", {{"Origin", origin}}, 401},
      {"wrong token", "POST", "/ipc/app_paths", {{"Cookie", "lark_token_" + std::to_string(port_) + "=" + std::string(64, 'a')}}, 401},
      {"another port's cookie", "POST", "/ipc/app_paths", {{"Cookie", "lark_token_1=" + token_}}, 401},
      {"events without cookie", "GET", "/events", {}, 401},
      {"foreign origin", "POST", "/ipc/app_paths", {{"Cookie", cookie()}, {"Origin", "http://evil.example"}}, 403},
      {"other loopback port", "POST", "/ipc/app_paths", {{"Cookie", cookie()}, {"Origin", "http://127.0.0.1:1"}}, 403},
      {"null origin", "POST", "/ipc/app_paths", {{"Cookie", cookie()}, {"Origin", "null"}}, 403},
      {"foreign host", "POST", "/ipc/app_paths", {{"Cookie", cookie()}, {"Host", "evil.example:" + std::to_string(port_)}}, 403},
      {"localhost name", "GET", "/", {{"Host", "localhost:" + std::to_string(port_)}}, 403},
      {"page with foreign host", "GET", "/index.html", {{"Host", "rebound.example"}}, 403},
      {"token prefix of one character", "POST", "/ipc/app_paths", {{"Cookie", with_token(near_tokens[0])}}, 401},
      {"token missing its last character", "POST", "/ipc/app_paths", {{"Cookie", with_token(near_tokens[1])}}, 401},
      {"token with one character changed", "POST", "/ipc/app_paths", {{"Cookie", with_token(near_tokens[2])}}, 401},
      {"token with one character more", "POST", "/ipc/app_paths", {{"Cookie", with_token(near_tokens[3])}}, 401},
      {"empty token", "GET", "/events", {{"Cookie", with_token(near_tokens[4])}}, 401},
      {"hand-over of a token prefix", "GET", "/?token=" + near_tokens[1], {}, 401},
      {"hand-over of a longer token", "GET", "/?token=" + near_tokens[3], {}, 401},
      {"host of another port", "POST", "/ipc/app_paths", {{"Cookie", cookie()}, {"Host", "127.0.0.1:" + other_port}}, 403},
      {"host that starts with the address", "POST", "/ipc/app_paths", {{"Cookie", cookie()}, {"Host", "127.0.0.1.example"}}, 403},
      {"host that starts with address and port", "POST", "/ipc/app_paths", {{"Cookie", cookie()}, {"Host", host_ + "0"}}, 403},
      {"host without its port", "GET", "/", {{"Host", "127.0.0.1"}}, 403},
      {"origin of another port", "POST", "/ipc/app_paths", {{"Cookie", cookie()}, {"Origin", "http://127.0.0.1:" + other_port}}, 403},
      {"origin that starts with ours", "POST", "/ipc/app_paths", {{"Cookie", cookie()}, {"Origin", origin + "0"}}, 403},
  };
  for (const Case& k : cases) {
    auto c = client();
    auto res = std::string(k.method) == "GET" ? c.Get(k.path, k.headers) : c.Post(k.path, k.headers, "{}", "application/json");
    ASSERT_TRUE(res) << k.what;
    EXPECT_EQ(res->status, k.status) << k.what;
    EXPECT_EQ(res->body.find("\"ok\""), std::string::npos) << k.what;
    EXPECT_FALSE(res->has_header("Set-Cookie")) << k.what;
  }
}

// A command's events reach every open stream as server-sent events, in order.
TEST_F(BrowserServerTest, EventsReachEveryStreamInOrder) {
  httplib::Server ai;  // an OpenAI-compatible endpoint streaming 30 fragments
  ai.Post("/v1/chat", [](const httplib::Request&, httplib::Response& res) {
    std::string body;
    for (int i = 0; i < 30; ++i) body += "data: {\"choices\":[{\"delta\":{\"content\":\"片" + std::to_string(i) + "\"}}]}\n";
    body += "data: [DONE]\n";
    res.set_content(body, "text/event-stream");
  });
  int ai_port = ai.bind_to_any_port("127.0.0.1");
  std::thread ai_thread([&] { ai.listen_after_bind(); });

  struct Stream {
    std::mutex mu;
    std::string text;
  };
  std::vector<std::unique_ptr<Stream>> streams;
  std::vector<std::thread> readers;
  std::atomic<bool> finished{false};
  for (int i = 0; i < 2; ++i) {
    auto& stream = *streams.emplace_back(std::make_unique<Stream>());
    readers.emplace_back([&, port = port_] {
      httplib::Client c("127.0.0.1", port);
      c.Get("/events", httplib::Headers{{"Cookie", cookie()}}, [&](const char* data, size_t size) {
        std::lock_guard lock(stream.mu);
        stream.text.append(data, size);
        return !finished.load();
      });
    });
  }
  auto text_of = [](Stream& s) {
    std::lock_guard lock(s.mu);
    return s.text;
  };
  for (auto& s : streams) {
    for (int i = 0; i < 300 && text_of(*s).find(": open") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  const json args = {{"provider", "openai"}, {"endpoint", "http://127.0.0.1:" + std::to_string(ai_port) + "/v1/chat"},
                     {"model", "m"}, {"apiKey", "k"}, {"userPrompt", "你好"}};
  auto res = client().Post("/ipc/call_ai_stream", httplib::Headers{{"Cookie", cookie()}}, to_text(args),
                           "application/json");
  ASSERT_TRUE(res);
  if (res->body == R"({"err":"Command call_ai_stream not found"})") GTEST_SKIP() << "call_ai_stream is not built";
  EXPECT_EQ(res->body, R"({"ok":null})");

  std::string expected;
  for (int i = 0; i < 30; ++i) expected += "event: ai://delta\ndata: \"片" + std::to_string(i) + "\"\n\n";
  expected += "event: ai://done\ndata: null\n\n";
  for (auto& s : streams) {
    for (int i = 0; i < 500 && text_of(*s).find("ai://done") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string text = text_of(*s);
    size_t first = text.find("event:");
    EXPECT_EQ(first == std::string::npos ? text : text.substr(first), expected);
  }
  finished = true;
  server_->stop();  // ends the streams
  for (auto& r : readers) r.join();
  ai.stop();
  ai_thread.join();
}

TEST_F(BrowserServerTest, PagesCarryThePolicyAndNeedNoToken) {
  auto c = client();
  for (const char* path : {"/", "/drafts/7"}) {
    auto res = c.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8") << path;
    EXPECT_NE(res->get_header_value("Content-Security-Policy").find("script-src 'self';"), std::string::npos);
    EXPECT_NE(res->body.find("<title>云雀 Studio</title>"), std::string::npos) << path;
  }
}

}  // namespace
}  // namespace lark
