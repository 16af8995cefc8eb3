// The browser mode's front door, in process: the token hand-over and the requests it refuses.
#include "shell/browser_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <future>
#include <cstdlib>
#include <mutex>
#include <vector>
#include <string>
#include <thread>

#include "base/json.h"
#include "command/no_threads.h"
#include "shell/web_content.h"
#include "support/process.h"

namespace lark {
namespace {

// A raw loopback connection, for clients that misbehave as no library client would.
class RawClient {
 public:
  // Opens a blocking TCP connection to the loopback address on `port`. A failed connect does not
  // throw: it only leaves `connected_` false, so callers check `connected()` or see `send` fail. A
  // `receive_buffer` of 0 keeps the system's default window.
  explicit RawClient(int port, int receive_buffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // A small receive window lets a reader that stops reading fall behind at once.
    if (receive_buffer > 0) ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  // Closes the descriptor even when connect failed, since the socket itself was still created.
  ~RawClient() { ::close(fd_); }
  // Copying is deleted so that two objects never close the same descriptor.
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  // False once the server has closed or reset the connection.
  bool send(std::string_view bytes) {
    while (!bytes.empty()) {
      // MSG_NOSIGNAL makes a send to a peer that has gone away return an error instead of raising
      // SIGPIPE, which would end the whole test process.
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      // Both an error and a zero-byte send end the attempt. The caller only learns that not every
      // byte went out.
      if (n <= 0) return false;
      // A partial send is normal on a full socket; the loop sends the remaining bytes on the next
      // pass.
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // Reads until `until` appears, the peer closes, or `limit` passes; returns what arrived.
  std::string read(std::string_view until, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // Matches against everything this client has received, earlier reads included, because
    // `received_` is never cleared. Reading twice for the same marker therefore returns at once
    // the second time.
    return read_until([&](const std::string& r) { return r.find(until) != std::string::npos; }, limit);
  }
  // Reads until `enough` holds for what arrived, the peer closes, or `limit` passes.
  std::string read_until(const std::function<bool(const std::string&)>& enough,
                         std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    // The deadline is fixed once, so the total wait stays within `limit` however many times poll
    // wakes up.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // `enough` is tested before the first poll, so bytes already buffered satisfy a call without
    // blocking. A connection already marked closed returns at once.
    while (!enough(received_) && !closed_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      // A poll that times out or fails loops back to the deadline check instead of calling recv on
      // a socket with nothing to read.
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[65536];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      // recv returns 0 on an orderly close and -1 on a reset. Both set the sticky `closed_`, which
      // also ends every later read on this client.
      if (n <= 0) closed_ = true;
      else received_.append(buf, static_cast<size_t>(n));
    }
    return received_;
  }
  // Reads and drops everything until the peer closes; true when it closed within `limit`.
  bool closes_within(std::chrono::milliseconds limit, size_t* total = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    size_t count = received_.size();
    while (!closed_) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[65536];
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) closed_ = true;
      else count += static_cast<size_t>(n);
    }
    if (total) *total = count;
    // False only when the deadline passed with the connection still open. After one close is seen,
    // every later call returns true at once.
    return closed_;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
  // Sticky: once set, no further recv is attempted on this connection.
  bool closed_ = false;
  // Accumulates every byte read through `read_until` over the client's lifetime.
  std::string received_;
};

// The body of a chunked answer in `raw` (head included), as far as it arrived.
std::string dechunk(const std::string& raw) {
  std::string body;
  size_t at = raw.find("\r\n\r\n");
  if (at == std::string::npos) return body;
  at += 4;
  while (at < raw.size()) {
    size_t line_end = raw.find("\r\n", at);
    if (line_end == std::string::npos) break;
    // The size line is hexadecimal, so "100000" means 1 MiB.
    const size_t size = std::stoul(raw.substr(at, line_end - at), nullptr, 16);
    if (size == 0) break;
    // substr clamps to the end of `raw`, so a chunk only partly arrived adds just its received
    // bytes.
    body += raw.substr(line_end + 2, size);
    // Steps over the data and the CRLF that closes it, onto the next size line.
    at = line_end + 2 + size + 2;
  }
  return body;
}

// Each test gets a fresh home directory and a fresh server, on a port the system picks. The server
// runs `serve()` on a background thread until TearDown stops it. Subclasses change the server's
// deadlines through `limits()`.
class BrowserServerTest : public ::testing::Test {
 protected:
  // Called from SetUp rather than from a constructor, so a subclass's override takes effect.
  virtual BrowserLimits limits() const { return {}; }
  void SetUp() override {
    // The variables must be set before the path service is made, so that the paths it reports lie
    // under the temporary home. CommandsAnswerWithTheCommandLineShape checks this for the data
    // path.
    setenv("XDG_DATA_HOME", (home_.path() + "/data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_.path() + "/cache").c_str(), 1);
    setenv("HOME", home_.path().c_str(), 1);
    paths_ = make_platform_path_service();
    server_ = std::make_unique<BrowserServer>(*paths_, limits());
    // Port 0 lets the system choose a free port; on success `bind` yields the port it got.
    auto bound = server_->bind(0);
    ASSERT_TRUE(bound.ok()) << bound.error();
    port_ = *bound;
    // `serve()` blocks until `stop()`. The ASSERT inside the thread records a failure if serving
    // ends badly.
    thread_ = std::thread([this] { ASSERT_TRUE(server_->serve()); });
    host_ = "127.0.0.1:" + std::to_string(port_);
    std::string address = server_->address();
    // The token is everything after "token=" in the address. The first test checks the exact form
    // of the address.
    token_ = address.substr(address.find("token=") + 6);
  }
  void TearDown() override {
    // Stop must come before join, or `serve()` never returns and join hangs. The server is
    // destroyed only after its thread has finished with it.
    server_->stop();
    thread_.join();
    server_.reset();
  }

  httplib::Client client() {
    httplib::Client c("127.0.0.1", port_);
    // A long timeout so that answers delayed by a loaded server still arrive. Each call makes a
    // new client with its own connection.
    c.set_read_timeout(30, 0);
    return c;
  }
  // The cookie name carries the port, so servers on different loopback ports hold separate
  // cookies. The "another port's cookie" case relies on this.
  std::string cookie() const { return "lark_token_" + std::to_string(port_) + "=" + token_; }

  // Declared first, so it is destroyed after the server and path service that use its directories.
  test::TempDir home_;
  std::unique_ptr<PathService> paths_;
  std::unique_ptr<BrowserServer> server_;
  std::thread thread_;
  int port_ = 0;
  std::string host_, token_;
};

// The hand-over URL answers 303 to "/" and sets the cookie with HttpOnly and SameSite=Strict. A
// token of the right length but other content gets 401 and no cookie.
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

// Unknown commands still answer 200, with an `err` body. Names are case-sensitive, since APP_PATHS
// is not found while app_paths is. An empty body is taken as no arguments, but malformed JSON gets
// 400.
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
  // One client serves every case, so these requests may share a kept-alive connection.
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
  // Derived from XDG_DATA_HOME as set in SetUp.
  EXPECT_EQ(answer["ok"]["data"], home_.path() + "/data/com.larkwell.studio");

  auto bad = c.Post("/ipc/app_paths", headers, "{", "application/json");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
}

TEST_F(BrowserServerTest, ATaskThatCannotStartIsAnsweredWithAnError) {
  httplib::Headers headers{{"Cookie", cookie()}, {"Origin", "http://" + host_}};
  auto c = client();
  // Once an answer has come, the server's own threads are all running.
  ASSERT_TRUE(c.Post("/ipc/nope", headers, "{}", "application/json"));
  // The guard lives only across the next request. It is released before any assertion, so a failed
  // check cannot leave it in place for the request after it.
  auto no_threads = std::make_unique<test::NoNewThreads>();
  auto res = c.Post("/ipc/app_paths", headers, "{}", "application/json");
  no_threads.reset();
  ASSERT_TRUE(res) << httplib::to_string(res.error());
  // The failure to start comes back as status 200 with an `err` body, the same shape as any failed
  // command.
  EXPECT_EQ(res->status, 200);
  json answer = parse_json(res->body);
  ASSERT_TRUE(answer.contains("err")) << res->body;
  EXPECT_TRUE(answer["err"].get<std::string>().starts_with("app_paths: no thread could be started for the task"))
      << res->body;
  // The runtime is idle again and the next task runs.
  auto again = c.Post("/ipc/app_paths", headers, "{}", "application/json");
  ASSERT_TRUE(again);
  EXPECT_TRUE(parse_json(again->body).contains("ok")) << again->body;
}

TEST_F(BrowserServerTest, ASecondServerOnATakenPortIsRefused) {
  // Built with default limits and never served, so it needs no thread of its own.
  BrowserServer second(*paths_);
  auto bound = second.bind(port_);
  ASSERT_FALSE(bound.ok());
  // The error message names the address and says the port is taken.
  EXPECT_EQ(bound.error(), "cannot listen on 127.0.0.1:" + std::to_string(port_) + ": the port is taken");
}

// Every case must be refused without running the command and without setting a cookie. A missing
// or wrong token gets 401; an Origin or Host other than this server's exact address gets 403.
TEST_F(BrowserServerTest, RefusesRequestsWithoutTokenOrFromElsewhere) {
  const std::string origin = "http://" + host_;
  const std::string port = std::to_string(port_);
  // Moves down at 65535 so that the neighbouring port stays within the valid range.
  const std::string other_port = std::to_string(port_ == 65535 ? port_ - 1 : port_ + 1);
  std::string changed = token_;
  // Flips the last character between '0' and '1'. The result differs from the token in exactly one
  // position, whatever that character was.
  changed.back() = changed.back() == '0' ? '1' : '0';
  // Tokens that a comparison by prefix, or one that stops early, would let through.
  const std::string near_tokens[] = {token_.substr(0, 1), token_.substr(0, 63), changed, token_ + "0", ""};
  // Builds a cookie with this server's own name, so only the token value is wrong.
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
    // POST bodies are valid JSON, so a refusal can only come from the headers.
    auto res = std::string(k.method) == "GET" ? c.Get(k.path, k.headers) : c.Post(k.path, k.headers, "{}", "application/json");
    ASSERT_TRUE(res) << k.what;
    EXPECT_EQ(res->status, k.status) << k.what;
    // The body must not contain an `"ok"` key, which would mean the command ran despite the
    // refusal.
    EXPECT_EQ(res->body.find("\"ok\""), std::string::npos) << k.what;
    EXPECT_FALSE(res->has_header("Set-Cookie")) << k.what;
  }
}

// A command's events reach every open stream as server-sent events, in order.
TEST_F(BrowserServerTest, EventsReachEveryStreamInOrder) {
  // All 30 data lines and the final [DONE] go out in one body.
  httplib::Server ai;  // an OpenAI-compatible endpoint streaming 30 fragments
  ai.Post("/v1/chat", [](const httplib::Request&, httplib::Response& res) {
    std::string body;
    // Each fragment carries its index, so the expected text below also pins the order.
    for (int i = 0; i < 30; ++i) body += "data: {\"choices\":[{\"delta\":{\"content\":\"片" + std::to_string(i) + "\"}}]}\n";
    body += "data: [DONE]\n";
    res.set_content(body, "text/event-stream");
  });
  // Listens on a port the system picks, on its own thread, until `ai.stop()` below.
  int ai_port = ai.bind_to_any_port("127.0.0.1");
  std::thread ai_thread([&] { ai.listen_after_bind(); });

  // The reader threads append under the mutex, and the main thread reads copies under it.
  struct Stream {
    std::mutex mu;
    std::string text;
  };
  std::vector<std::unique_ptr<Stream>> streams;
  std::vector<std::thread> readers;
  std::atomic<bool> finished{false};
  for (int i = 0; i < 2; ++i) {
    // Held through unique_ptr so that each Stream's address stays fixed while the vector grows;
    // the reader keeps a reference to it.
    auto& stream = *streams.emplace_back(std::make_unique<Stream>());
    readers.emplace_back([&, port = port_] {
      httplib::Client c("127.0.0.1", port);
      c.Get("/events", httplib::Headers{{"Cookie", cookie()}}, [&](const char* data, size_t size) {
        std::lock_guard lock(stream.mu);
        stream.text.append(data, size);
        // Returning false ends the download, but only when more data arrives. Stopping the server
        // below is what ends streams that have gone quiet.
        return !finished.load();
      });
    });
  }
  auto text_of = [](Stream& s) {
    std::lock_guard lock(s.mu);
    return s.text;
  };
  for (auto& s : streams) {
    // Waits up to 300 × 20 ms = 6 s for each stream's ": open" line. The command must not start
    // before both streams are registered, or its first events could reach only one of them.
    for (int i = 0; i < 300 && text_of(*s).find(": open") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  const json args = {{"provider", "openai"}, {"endpoint", "http://127.0.0.1:" + std::to_string(ai_port) + "/v1/chat"},
                     {"model", "m"}, {"apiKey", "k"}, {"userPrompt", "你好"}};
  // Sent with the cookie but no Origin header, and accepted. The answer body is just
  // `{"ok":null}`; the fragments arrive on the event streams.
  auto res = client().Post("/ipc/call_ai_stream", httplib::Headers{{"Cookie", cookie()}}, to_text(args),
                           "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"ok":null})");

  std::string expected;
  for (int i = 0; i < 30; ++i) expected += "event: ai://delta\ndata: \"片" + std::to_string(i) + "\"\n\n";
  expected += "event: ai://done\ndata: null\n\n";
  for (auto& s : streams) {
    // Waits up to 500 × 20 ms = 10 s for each stream to see the done event.
    for (int i = 0; i < 500 && text_of(*s).find("ai://done") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::string text = text_of(*s);
    size_t first = text.find("event:");
    // The text before the first "event:" (the ": open" line) is dropped. The rest must match
    // exactly, so a missing, repeated or reordered event fails.
    EXPECT_EQ(first == std::string::npos ? text : text.substr(first), expected);
  }
  // Set before stopping, so each reader's callback returns false on whatever data reaches it next.
  finished = true;
  server_->stop();  // ends the streams
  for (auto& r : readers) r.join();
  ai.stop();
  ai_thread.join();
}

TEST_F(BrowserServerTest, PagesCarryThePolicyAndNeedNoToken) {
  auto c = client();
  // "/drafts/7" is not a file, yet it gets the same page as "/", and neither request carries a
  // cookie.
  for (const char* path : {"/", "/drafts/7"}) {
    auto res = c.Get(path);
    ASSERT_TRUE(res) << path;
    EXPECT_EQ(res->status, 200) << path;
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/html; charset=utf-8") << path;
    EXPECT_NE(res->get_header_value("Content-Security-Policy").find("script-src 'self';"), std::string::npos);
    EXPECT_NE(res->body.find("<title>云雀 Studio</title>"), std::string::npos) << path;
  }
}

// For each asset stored brotli-compressed, a client that accepts br gets the stored bytes
// unchanged with Content-Encoding br. Any other client gets something else. Every answer carries
// Vary and a policy header. Turning off decompression lets the body be compared byte for byte.
TEST_F(BrowserServerTest, EmbeddedFilesGoOutAsStoredToClientsThatTakeBrotli) {
  auto c = client();
  c.set_decompress(false);
  int compressed = 0;
  for (const WebAsset& asset : embedded_web_assets()) {
    if (!asset.brotli) continue;
    ++compressed;
    // The index page is served at "/".
    const std::string path(asset.path == "/index.html" ? "/" : asset.path);
    // [Accept-Encoding, sent as stored]
    const std::vector<std::pair<std::string, bool>> cases = {
        {"gzip, deflate, br", true}, {"br;q=0.5", true}, {"identity", false}, {"gzip", false}};
    for (const auto& [accept, stored] : cases) {
      auto res = c.Get(path, httplib::Headers{{"Accept-Encoding", accept}});
      ASSERT_TRUE(res) << path;
      ASSERT_EQ(res->status, 200) << path << " " << accept;
      EXPECT_EQ(res->get_header_value("Vary"), "Accept-Encoding");
      EXPECT_FALSE(res->get_header_value("Content-Security-Policy").empty());
      if (stored) {
        EXPECT_EQ(res->get_header_value("Content-Encoding"), "br") << path << " " << accept;
        EXPECT_EQ(res->body, asset.bytes) << path << " " << accept;
      } else {
        EXPECT_NE(res->get_header_value("Content-Encoding"), "br") << path << " " << accept;
      }
    }
  }
#ifdef LARK_UI_EMBEDDED
  // Only a build with the interface embedded must have at least one compressed asset; elsewhere
  // the loop may find none.
  EXPECT_GT(compressed, 0);
#endif
}

// The same server with deadlines short enough for a test to see them pass.
class BrowserServerUnderLoadTest : public BrowserServerTest {
 protected:
  BrowserLimits limits() const override {
    // Only the two deadlines change; every other field, max_streams included, keeps its default.
    BrowserLimits l;
    l.head_deadline = std::chrono::milliseconds(1000);
    l.body_deadline = std::chrono::milliseconds(2000);
    return l;
  }
  std::string head(const std::string& request_line, const std::string& headers) const {
    return request_line + "\r\nHost: " + host_ + "\r\n" + headers + "\r\n";
  }
  // A command answered within a few seconds, whatever else the server is doing.
  void expect_prompt_answer(const std::string& what) {
    auto c = client();
    // A 5-second timeout, so a stalled server fails the check instead of waiting the default 30.
    c.set_read_timeout(5, 0);
    auto res = c.Post("/ipc/count_words", httplib::Headers{{"Cookie", cookie()}}, R"({"text":"云雀 Studio"})",
                      "application/json");
    ASSERT_TRUE(res) << what << ": no answer";
    EXPECT_EQ(res->body, R"({"ok":4})") << what;
  }
};

TEST_F(BrowserServerUnderLoadTest, StreamsBeyondTheCapCloseTheOldestAndCommandsStayAnswered) {
  constexpr size_t kStreams = 40;
  // Read from a default BrowserLimits, since the override above leaves max_streams unchanged. The
  // loops below assume the cap is at most 40.
  const size_t cap = BrowserLimits{}.max_streams;
  std::vector<std::unique_ptr<RawClient>> streams;
  for (size_t i = 0; i < kStreams; ++i) {
    auto& s = *streams.emplace_back(std::make_unique<RawClient>(port_));
    ASSERT_TRUE(s.send(head("GET /events HTTP/1.1", "Cookie: " + cookie() + "\r\n")));
    // Each stream has opened before the next connects, so a lower index is an older stream.
    ASSERT_NE(s.read(": open").find(": open"), std::string::npos) << "stream " << i << " never opened";
  }
  expect_prompt_answer("with " + std::to_string(kStreams) + " streams opened");
  // The 40 − cap oldest streams must be closed.
  for (size_t i = 0; i < kStreams - cap; ++i) EXPECT_TRUE(streams[i]->closes_within(std::chrono::seconds(5))) << i;
  for (size_t i = kStreams - cap; i < kStreams; ++i) {
    // A 100 ms wait only shows that the newest streams are still open at this moment.
    EXPECT_FALSE(streams[i]->closes_within(std::chrono::milliseconds(100))) << i;
  }
}

// Connections that never finish their head hold nothing that commands need, and are closed at the
// head deadline even while they keep sending a byte now and then.
TEST_F(BrowserServerUnderLoadTest, HalfOpenConnectionsNeitherStallCommandsNorStay) {
  // Even indexes send nothing. Odd indexes send a request line and then, every 200 ms for 2.5 s,
  // one more header line, past the 1 s head deadline. Every connection must still be closed, so
  // the head deadline is not renewed by bytes that trickle in.
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < 100; ++i) {
    auto& c = *idle.emplace_back(std::make_unique<RawClient>(port_));
    ASSERT_TRUE(c.connected());
    if (i % 2) c.send("POST /ipc/count_words HTTP/1.1\r\n");
  }
  expect_prompt_answer("with 100 half-open connections");
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(2500);
  while (std::chrono::steady_clock::now() < until) {
    // Only the odd indexes have begun a request.
    for (size_t i = 1; i < idle.size(); i += 2) idle[i]->send("X-Slow: 1\r\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  for (size_t i = 0; i < idle.size(); ++i) EXPECT_TRUE(idle[i]->closes_within(std::chrono::seconds(3))) << i;
}

// A body is judged by its head: refused before a byte of it is sent, and the connection closed.
TEST_F(BrowserServerUnderLoadTest, BodiesAreJudgedByTheirHeadBeforeAnyIsRead) {
  // Each row sends only a head declaring a large body. A status that arrives within 5 s, followed
  // by a close, shows the server answered without waiting for the body.
  const std::string ipc = "POST /ipc/count_words HTTP/1.1";
  // The smallest declared length that must be refused.
  const std::string over_cap = std::to_string(kMaxArgumentBytes + 1);
  struct Row {
    const char* what;
    std::string head;
    const char* status;
  } rows[] = {
      {"3 GiB without the cookie", head(ipc, "Content-Length: 3221225472\r\n"), "401"},
      {"1 GiB from a foreign origin", head(ipc, "Cookie: " + cookie() + "\r\nOrigin: http://evil.example\r\nContent-Length: 1073741824\r\n"), "403"},
      {"1 GiB for a foreign host", "POST /ipc/count_words HTTP/1.1\r\nHost: evil.example\r\nCookie: " + cookie() + "\r\nContent-Length: 1073741824\r\n\r\n", "403"},
      {"one byte over the cap with the cookie", head(ipc, "Cookie: " + cookie() + "\r\nContent-Length: " + over_cap + "\r\n"), "413"},
  };
  for (const Row& row : rows) {
    RawClient c(port_);
    ASSERT_TRUE(c.send(row.head)) << row.what;
    std::string answer = c.read("\r\n\r\n", std::chrono::seconds(5));
    // rfind at position 0 tests that the answer begins with the expected status line.
    EXPECT_EQ(answer.rfind(std::string("HTTP/1.1 ") + row.status, 0), 0u) << row.what << ": " << answer;
    EXPECT_TRUE(c.closes_within(std::chrono::seconds(5))) << row.what;
  }

  // A body without a declared length is cut off as it passes the cap.
  RawClient chunked(port_);
  ASSERT_TRUE(chunked.send(head(ipc, "Cookie: " + cookie() + "\r\nTransfer-Encoding: chunked\r\n")));
  const std::string piece(1 << 20, 'x');
  char size_line[32];
  // 1 MiB written in hex gives "100000\r\n".
  std::snprintf(size_line, sizeof size_line, "%zx\r\n", piece.size());
  size_t sent = 0;
  while (sent <= kMaxArgumentBytes + piece.size() && chunked.send(size_line + piece + "\r\n")) sent += piece.size();
  std::string answer = chunked.read("\r\n\r\n", std::chrono::seconds(5));
  // The server may answer 413 or simply close, so no answer at all is accepted too.
  EXPECT_TRUE(answer.empty() || answer.rfind("HTTP/1.1 413", 0) == 0) << answer.substr(0, 200);
  EXPECT_TRUE(chunked.closes_within(std::chrono::seconds(5)));

  // A body of tens of MiB within the cap is read and answered.
  auto c = client();
  // A body of more than 20 MiB must still be read whole and answered.
  std::string text = "{\"text\":\"" + std::string(20 << 20, 'a') + " 云雀\"}";
  auto res = c.Post("/ipc/count_words", httplib::Headers{{"Cookie", cookie()}}, text, "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->body, R"({"ok":4})");
}

// A flood of events: the reader that stops reading is dropped once its backlog is full, the
// others receive every event in order, and commands are answered meanwhile.
TEST_F(BrowserServerUnderLoadTest, AStalledReaderIsDroppedWhileOthersReceiveEverything) {
  // 20000 fragments of about 1000 bytes each, about 20 MB in all. They go out in batches of 200
  // every 10 ms, so the flood lasts at least a second.
  constexpr int kFragments = 20000;
  const std::string filler(1000, 'x');
  httplib::Server ai;
  ai.Post("/v1/chat", [&](const httplib::Request&, httplib::Response& res) {
    // Writes every batch in one call, then [DONE]. It gives up once a write fails.
    res.set_chunked_content_provider("text/event-stream", [&](size_t, httplib::DataSink& sink) {
      for (int i = 0; i < kFragments; i += 200) {
        std::string lines;
        for (int k = i; k < i + 200; ++k) {
          lines += "data: {\"choices\":[{\"delta\":{\"content\":\"" + filler + std::to_string(k) + "\"}}]}\n";
        }
        if (!sink.write(lines.data(), lines.size())) return false;
        // About 20 MB/s: a reader that keeps up may pause for 0.2 s without falling 4 MiB behind.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      const std::string done = "data: [DONE]\n";
      sink.write(done.data(), done.size());
      sink.done();
      return true;
    });
  });
  const int ai_port = ai.bind_to_any_port("127.0.0.1");
  std::thread ai_thread([&] { ai.listen_after_bind(); });

  const std::string open_stream = head("GET /events HTTP/1.1", "Cookie: " + cookie() + "\r\n");
  // The 4 KiB window fills almost at once, and this client never reads again after ": open".
  RawClient stalled(port_, 4096);
  ASSERT_TRUE(stalled.send(open_stream));
  ASSERT_NE(stalled.read(": open").find(": open"), std::string::npos);
  RawClient healthy(port_);
  ASSERT_TRUE(healthy.send(open_stream));
  ASSERT_NE(healthy.read(": open").find(": open"), std::string::npos);
  std::string received;
  // The healthy stream is read on its own thread, so it keeps up while the main thread sends
  // commands.
  std::thread reader([&] {
    // Chunk framing may fall inside the last event's name: look for it in the recent bytes with
    // the framing taken out (events hold no CR LF, so each CR LF ... CR LF is a chunk size line).
    auto done = [](const std::string& raw) {
      // Only the last 64 KiB is examined, so each check stays cheap as the buffer grows to tens of
      // megabytes.
      const size_t from = raw.size() > 65536 ? raw.size() - 65536 : 0;
      std::string tail;
      for (size_t at = from; at < raw.size();) {
        size_t cr = raw.find("\r\n", at);
        tail.append(raw, at, (cr == std::string::npos ? raw.size() : cr) - at);
        if (cr == std::string::npos) break;
        size_t next = raw.find("\r\n", cr + 2);
        at = next == std::string::npos ? raw.size() : next + 2;
      }
      return tail.find("event: ai://done") != std::string::npos;
    };
    // The read allows up to 60 s, then the chunk framing is stripped from the whole stream.
    received = dechunk(healthy.read_until(done, std::chrono::seconds(60)));
  });

  const json args = {{"provider", "openai"}, {"endpoint", "http://127.0.0.1:" + std::to_string(ai_port) + "/v1/chat"},
                     {"model", "m"}, {"apiKey", "k"}, {"userPrompt", "你好"}};
  // Runs on another thread, because the command's answer comes only after the flood ends and the
  // main thread must send commands meanwhile.
  auto streaming = std::async(std::launch::async, [&] {
    auto c = client();
    c.set_read_timeout(60, 0);
    auto res = c.Post("/ipc/call_ai_stream", httplib::Headers{{"Cookie", cookie()}}, to_text(args), "application/json");
    return res ? res->body : std::string("no answer");
  });
  // Twenty commands, each of which must be answered within 5 s while the flood is under way.
  for (int i = 0; i < 20; ++i) expect_prompt_answer("during the flood");
  // Waits for the streaming command's answer, then for the healthy reader to see the done event.
  const std::string answer = streaming.get();
  reader.join();
  ai.stop();
  ai_thread.join();
  EXPECT_EQ(answer, R"({"ok":null})");

  // Every fragment reached the reader that kept up, in order.
  size_t at = 0;
  for (int k = 0; k < kFragments; ++k) {
    // The search resumes from the last hit, so fragments must appear in increasing order. The
    // closing quote and blank line keep fragment 1 from matching inside fragment 10.
    at = received.find(filler + std::to_string(k) + "\"\n\n", at);
    ASSERT_NE(at, std::string::npos) << "fragment " << k << " missing";
  }
  EXPECT_NE(received.find("event: ai://done", at), std::string::npos);

  // The stalled reader was cut off: what it can still read ends well short of the flood.
  size_t total = 0;
  EXPECT_TRUE(stalled.closes_within(std::chrono::seconds(5), &total));
  // Half the filler is 20000 × 1000 / 2 = 10,000,000 bytes. The stalled client, earlier reads
  // included, must have received less than that before being closed.
  EXPECT_LT(total, static_cast<size_t>(kFragments) * filler.size() / 2);
}

}  // namespace
}  // namespace lark
