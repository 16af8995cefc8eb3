// The network commands through the real `larkwell-studio call`, against servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "base/json.h"
#include "cloudlink/loopback_server.h"
#include "support/process.h"

namespace lark {
namespace {

using test::RawConnection;
using test::RawServer;
using test::run_call;

// Runs a loopback HTTP server beside a temporary home directory. env() points HOME, XDG_DATA_HOME
// and LARK_API_BASE at them, so each child process keeps its event queue under the temporary
// directory. me_calls_ is atomic and batches_ is guarded by mu_ because server handlers update
// them while the test thread reads them.
class NetCliTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& r = server_.routes();
    // Returns the received Authorization header in the body, so the test sees exactly what the
    // relay sent.
    r.Get("/api/v1/auth/me", [this](const httplib::Request& req, httplib::Response& res) {
      ++me_calls_;
      res.set_content(json{{"user", "云雀"}, {"auth", req.get_header_value("Authorization")}}.dump(), "application/json");
    });
    r.Delete("/api/v1/topics/7", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content(R"({"detail":"不存在"})", "application/json");
    });
    // Each batch body is parsed with json::parse, which throws on invalid JSON, and then stored in
    // arrival order.
    r.Post("/api/v1/events/batch", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      batches_.push_back(json::parse(req.body));
      res.set_content("{}", "application/json");
    });
    ASSERT_TRUE(server_.start());
  }
  std::map<std::string, std::string> env(const std::string& base) const {
    return {{"HOME", home_.path()}, {"XDG_DATA_HOME", home_.path() + "/data"}, {"LARK_API_BASE", base}};
  }
  std::map<std::string, std::string> env() const { return env(server_.base()); }
  // Path of the on-disk event queue. The tests use whether this file exists to tell if unsent
  // events remain.
  std::string queue() const { return home_.path() + "/data/com.larkwell.studio/events-queue.jsonl"; }

  test::TempDir home_;
  test::HttpServer server_;
  std::atomic<int> me_calls_{0};
  std::mutex mu_;
  std::vector<json> batches_;
};

// The command prints exactly one JSON line. It is {"ok":{...}} with the status and parsed body for
// any HTTP status, or {"err":...} for a bad method, a refused connection or a timeout. A negative
// timeoutSecs fails argument parsing with exit code 1 before any request is made.
TEST_F(NetCliTest, RelayAnswersWithStatusAndBody) {
  // Blanks and trailing slashes around the configured base do not change the URL.
  auto r = run_call("cloud_http_request", R"({"method":"GET","path":"/api/v1/auth/me","token":"tok"})",
                    env("  " + server_.base() + "///\t"));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Keys come out sorted, so "auth" precedes "user" and "body" precedes "status".
  EXPECT_EQ(r.out, "{\"ok\":{\"body\":{\"auth\":\"Bearer tok\",\"user\":\"云雀\"},\"status\":200}}\n");
  // Exactly one request reached the server, so the command did not retry.
  EXPECT_EQ(me_calls_, 1);

  r = run_call("cloud_http_request", R"({"method":"DELETE","path":"/api/v1/topics/7","body":null})", env());
  EXPECT_EQ(r.out, "{\"ok\":{\"body\":{\"detail\":\"不存在\"},\"status\":404}}\n");

  r = run_call("cloud_http_request", R"({"method":"","path":"/api/v1/auth/me"})", env());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "{\"err\":\"invalid HTTP method\"}\n");

  r = run_call("cloud_http_request", R"({"method":"GET","path":"/api/v1/auth/me"})",
               env("http://127.0.0.1:" + std::to_string(test::unused_port())));
  EXPECT_EQ(r.out, "{\"err\":\"连不上云端服务器，请检查网络后重试\"}\n");

  RawServer silent([](RawConnection& c) { c.wait_closed(); });
  r = run_call("cloud_http_request", R"({"method":"GET","path":"/x","timeoutSecs":1})",
               env("http://127.0.0.1:" + std::to_string(silent.port())));
  EXPECT_EQ(r.out, "{\"err\":\"连接云端超时（1 秒无响应），请检查网络后重试\"}\n");

  r = run_call("cloud_http_request", R"({"method":"GET","path":"/x","timeoutSecs":-1})", env());
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.out.find("invalid args `timeoutSecs` for command `cloud_http_request`"), std::string::npos) << r.out;
}

// Only HTTP_PROXY, http_proxy, ALL_PROXY and all_proxy are read. HTTP_PROXY beats http_proxy, and
// both beat the ALL_PROXY pair. The first one set wins even when its value is empty. HTTPS_PROXY
// is ignored, and a value that is not valid UTF-8 is passed over as if unset.
TEST_F(NetCliTest, ProxyReportFromTheEnvironment) {
  const std::string none = R"({"ok":{"address":null,"enabled":false,"os":"linux"}})" "\n";
  auto with = [](const std::string& address) {
    return "{\"ok\":{\"address\":\"" + address + "\",\"enabled\":true,\"os\":\"linux\"}}\n";
  };
  struct Row {
    std::vector<std::string> assignments;  // NAME=VALUE, over an environment without the four
    std::string out;
  };
  const std::vector<Row> rows = {
      {{}, none},
      {{"ALL_PROXY=socks5://127.0.0.1:1080"}, with("socks5://127.0.0.1:1080")},
      {{"all_proxy=socks5h://127.0.0.1:1081"}, with("socks5h://127.0.0.1:1081")},
      {{"http_proxy=http://127.0.0.1:3128", "ALL_PROXY=socks5://127.0.0.1:1080"}, with("http://127.0.0.1:3128")},
      {{"HTTP_PROXY=http://127.0.0.1:8080", "http_proxy=http://127.0.0.1:3128"}, with("http://127.0.0.1:8080")},
      {{"HTTP_PROXY=", "http_proxy=http://127.0.0.1:3128"}, with("")},  // set but empty still counts
      {{"HTTPS_PROXY=http://127.0.0.1:8443"}, none},
      {{"HTTP_PROXY=\xFF", "ALL_PROXY=socks5://127.0.0.1:1080"}, with("socks5://127.0.0.1:1080")},
  };
  for (const auto& row : rows) {
    // env -u clears all four variables first, so proxies in the test runner's own environment
    // cannot leak into a row.
    std::vector<std::string> argv = {"env", "-u", "HTTP_PROXY", "-u", "http_proxy", "-u", "ALL_PROXY", "-u", "all_proxy"};
    argv.insert(argv.end(), row.assignments.begin(), row.assignments.end());
    argv.insert(argv.end(), {LARK_BINARY, "call", "detect_system_proxy"});
    auto r = test::run_process(argv);
    EXPECT_EQ(r.out, row.out) << (row.assignments.empty() ? "" : row.assignments[0]);
  }
}

// track_event appends to the queue file. flush_events sends all queued events in one batch, prints
// their count and deletes the file. A flush with nothing queued prints 0 and posts nothing. A
// flush that cannot connect reports the no-connection error and keeps the queue.
TEST_F(NetCliTest, TrackThenFlush) {
  auto r = run_call("track_event", R"({"event":"login","props":{"channel":"cloud"}})", env());
  ASSERT_EQ(r.out, "{\"ok\":null}\n") << r.err;
  r = run_call("track_event", R"({"event":"launch"})", env());
  ASSERT_EQ(r.out, "{\"ok\":null}\n");
  r = run_call("flush_events", R"({"token":"t"})", env());
  EXPECT_EQ(r.out, "{\"ok\":2}\n");
  EXPECT_FALSE(std::filesystem::exists(queue()));
  r = run_call("flush_events", "{}", env());
  EXPECT_EQ(r.out, "{\"ok\":0}\n");
  ASSERT_EQ(batches_.size(), 1u);
  EXPECT_EQ(batches_[0]["events"][0]["props"], json({{"channel", "cloud"}}));
  // An event tracked without props is sent with an empty object.
  EXPECT_EQ(batches_[0]["events"][1]["props"], json::object());

  r = run_call("track_event", R"({"event":"x"})", env());
  r = run_call("flush_events", "{}", env("http://127.0.0.1:" + std::to_string(test::unused_port())));
  EXPECT_EQ(r.out, "{\"err\":\"连不上云端服务器，请检查网络后重试\"}\n");
  EXPECT_TRUE(std::filesystem::exists(queue()));
}

// Four writer threads each start 25 track_event processes while two threads keep running
// flush_events until all writers finish. A final flush then drains what remains. Every process
// must succeed, the flush counts must add up to 100, and each (w, i) pair must arrive exactly
// once, so nothing is lost or sent twice.
TEST_F(NetCliTest, ProcessesSharingOneQueueSendEachEventOnce) {
  constexpr int kWriters = 4, kPerWriter = 25;
  std::atomic<int> writing{kWriters};
  std::atomic<long> reported{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kPerWriter; ++i) {
        auto r = run_call("track_event", json{{"event", "tick"}, {"props", {{"w", w}, {"i", i}}}}.dump(), env());
        if (r.out != "{\"ok\":null}\n") ++failures;
      }
      // Counts writers still running. The flusher threads loop until it reaches zero.
      --writing;
    });
  }
  auto flush = [&] {
    auto r = run_call("flush_events", "{}", env());
    json line = json::parse(r.out, nullptr, false);
    // Output that is unparsable, or that lacks "ok", counts as a failure; otherwise its count is
    // added to reported.
    if (line.is_discarded() || !line.contains("ok")) ++failures;
    else reported += line["ok"].get<long>();
  };
  for (int f = 0; f < 2; ++f) {
    threads.emplace_back([&] {
      while (writing > 0) flush();
    });
  }
  for (auto& t : threads) t.join();
  // Runs after every thread has joined, to send events queued after the flushers' last pass.
  flush();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(reported, kWriters * kPerWriter);
  std::multiset<std::pair<int, int>> received;
  // batches_ is read without mu_ because every child process, and so every request to the server,
  // has finished by now.
  for (const json& batch : batches_)
    for (const json& e : batch["events"]) received.emplace(e["props"]["w"].get<int>(), e["props"]["i"].get<int>());
  EXPECT_EQ(received.size(), static_cast<std::size_t>(kWriters * kPerWriter));
  for (int w = 0; w < kWriters; ++w)
    for (int i = 0; i < kPerWriter; ++i) EXPECT_EQ(received.count({w, i}), 1u) << w << "/" << i;
}

// Answers one streamed chat request per connection with `response`, one byte per chunk when asked.
RawServer stream_server(std::string head, std::string body, bool byte_chunks) {
  // For each connection, reads the request, sends head, then sends the body either whole or
  // chunked. In chunked mode each byte is its own chunk and a zero chunk ends the body, so head
  // must declare chunked transfer encoding.
  return RawServer([head, body, byte_chunks](RawConnection& c) {
    c.read_request();
    c.send(head);
    if (!byte_chunks) {
      c.send(body);
      return;
    }
    // One byte per chunk splits multibyte characters such as 😀 across chunks, yet the expected
    // output shows them back whole.
    for (char ch : body) c.send("1\r\n" + std::string(1, ch) + "\r\n");
    c.send("0\r\n\r\n");
  });
}

// Builds the call_ai_stream arguments for an endpoint at s, with a fixed model, key and prompt.
std::string stream_args(const RawServer& s, const std::string& provider) {
  return json{{"provider", provider}, {"endpoint", "http://127.0.0.1:" + std::to_string(s.port()) + "/v1/chat"},
              {"model", "m"}, {"apiKey", "k"}, {"userPrompt", "写一句诗"}, {"maxTokens", 0}, {"temperature", 0}}
      .dump();
}

TEST(NetCliStream, EventsThenResult) {
  const std::string sse = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nConnection: close\r\n\r\n";
  RawServer openai = stream_server(sse,
                                   "data: {\"choices\":[{\"delta\":{\"content\":\"你\"}}]}\r\n"
                                   "data: {\"choices\":[{\"delta\":{\"content\":\"好\"}}]}\r\n"
                                   "data: [DONE]\r\n",
                                   false);
  auto r = run_call("call_ai_stream", stream_args(openai, "openai"));
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out,
            "{\"event\":\"ai://delta\",\"payload\":\"你\"}\n"
            "{\"event\":\"ai://delta\",\"payload\":\"好\"}\n"
            "{\"event\":\"ai://done\",\"payload\":null}\n"
            "{\"ok\":null}\n");

  RawServer claude = stream_server(
      "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nTransfer-Encoding: chunked\r\n\r\n",
      "event: content_block_delta\n"
      "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"春眠😀\"}}\n\n"
      "event: message_stop\n"
      "data: {\"type\":\"message_stop\"}\n\n"
      "data: {\"delta\":{\"text\":\"unterminated\"}}",
      true);
  r = run_call("call_ai_stream", stream_args(claude, "Claude"));
  EXPECT_EQ(r.out,
            "{\"event\":\"ai://delta\",\"payload\":\"春眠😀\"}\n"
            "{\"event\":\"ai://done\",\"payload\":null}\n"
            "{\"ok\":null}\n");

  // The whole 401 response is sent as the head with an empty body. The error carries the status,
  // the reason and the body text, JSON-escaped inside the err string.
  RawServer rejects = stream_server(test::http_response(401, "Unauthorized", R"({"error":"bad key"})"), "", false);
  r = run_call("call_ai_stream", stream_args(rejects, "openai"));
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "{\"err\":\"HTTP 401 Unauthorized: {\\\"error\\\":\\\"bad key\\\"}\"}\n");
}

}  // namespace
}  // namespace lark
