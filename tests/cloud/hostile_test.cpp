// The service under hostile load: slow and idle connections, bodies it must judge before reading
// them, and framing faults. Each probe comes over a bare connection, so that nothing smooths it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "cloud_process.h"
#include "raw_connection.h"

namespace lark::test {
namespace {

using namespace std::chrono_literals;

json detail_of(const std::string& body) {
  json j = parse_json(body);
  return j.is_object() && j.contains("detail") ? j["detail"] : json();
}

// Short deadlines, so that waiting them out takes seconds.
class Hostile : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<CloudProcess>(std::vector<std::string>{"--head-timeout", "1", "--body-timeout", "2"});
    ASSERT_TRUE(server_->ok()) << "lark-cloud did not start: " << server_->listening_line();
    Api api(server_->port());
    token_ = register_user(api, fresh_email("hostile"));
    ASSERT_FALSE(token_.empty());
  }
  static void TearDownTestSuite() {
    if (server_) {
      EXPECT_EQ(server_->stop(), 0) << "lark-cloud did not stop cleanly";
    }
    server_.reset();
  }
  void SetUp() override { ASSERT_TRUE(server_ && server_->ok()); }

  static int port() { return server_->port(); }
  static const std::string& token() { return token_; }

  // One GET from 127.0.0.1 over a fresh connection; the status, or 0 without an answer in 5 s.
  static int signed_in_get(const std::string& path) {
    RawConnection c(port());
    if (!c.ok()) return 0;
    c.send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer " + token_ + "\r\n\r\n");
    auto statuses = answer_statuses(c.read_answers(1, 5s));
    return statuses.empty() ? 0 : statuses[0];
  }

 private:
  static inline std::unique_ptr<CloudProcess> server_;
  static inline std::string token_;
};

TEST_F(Hostile, SlowHeadsNeitherStallOthersNorStayOpen) {
  // Seventy connections from seven addresses, each sending one header line at a time and never
  // finishing the head.
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 70; ++i) {
    slow.push_back(std::make_unique<RawConnection>(port(), "127.0.0." + std::to_string(2 + i / 10)));
    ASSERT_TRUE(slow.back()->ok()) << i;
    slow.back()->send("POST /api/v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\n");
  }
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    for (int round = 0; round < 16 && !stop; ++round) {
      for (auto& c : slow) c->send("X-Slow-" + std::to_string(round) + ": 1\r\n");
      std::this_thread::sleep_for(250ms);
    }
  });
  for (int i = 0; i < 10; ++i) EXPECT_EQ(signed_in_get("/api/v1/auth/me"), 200) << "request " << i;
  trickle.join();
  // Their heads took longer than the deadline, although they kept sending: each was closed.
  int open = 0;
  for (auto& c : slow) open += c->closed_within(3s) ? 0 : 1;
  EXPECT_EQ(open, 0);
  EXPECT_EQ(signed_in_get("/api/v1/auth/me"), 200);
}

TEST_F(Hostile, SlowBodiesAreClosedAtTheirDeadline) {
  // A signed-in request whose body trickles in a byte at a time, never idle, never done.
  RawConnection c(port(), "127.0.0.30");
  ASSERT_TRUE(c.ok());
  c.send("POST /api/v1/events/batch HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
         "Content-Length: 1000\r\nAuthorization: Bearer " + token() + "\r\n\r\n{");
  bool open = true;
  for (int i = 0; i < 24 && open; ++i) {  // 6 s, three times the body deadline
    open = c.send(" ") && !c.closed_within(250ms);
  }
  EXPECT_FALSE(open);
  EXPECT_EQ(signed_in_get("/api/v1/auth/me"), 200);
}

TEST_F(Hostile, OneAddressGetsALimitedNumberOfConnections) {
  constexpr int kPerAddress = 32;
  std::vector<std::unique_ptr<RawConnection>> many;
  for (int i = 0; i < kPerAddress + 8; ++i) many.push_back(std::make_unique<RawConnection>(port(), "127.0.0.20"));
  for (auto& c : many) c->send("GET /api/v1/plans HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  int answered = 0, refused = 0;
  for (auto& c : many) {
    auto statuses = answer_statuses(c->read_answers(1, 5s));
    if (!statuses.empty() && statuses[0] == 200) ++answered;
    else if (c->closed()) ++refused;
  }
  EXPECT_EQ(answered, kPerAddress);
  EXPECT_EQ(refused, 8);
  // Another address is served meanwhile, and the idle ones are let go at the head deadline.
  EXPECT_EQ(signed_in_get("/api/v1/domains"), 200);
  int open = 0;
  for (auto& c : many) open += c->closed_within(3s) ? 0 : 1;
  EXPECT_EQ(open, 0);
}

TEST_F(Hostile, BodiesAreJudgedBeforeTheyAreRead) {
  struct Probe {
    const char* name;
    std::string head;
    int status;
    const char* detail;
  } probes[] = {
      {"63 MiB login", "POST /api/v1/auth/login HTTP/1.1\r\nContent-Length: 66060288\r\n", 413, "请求体过大，上限为 1 MiB"},
      {"63 MiB batch without a token", "POST /api/v1/events/batch HTTP/1.1\r\nContent-Length: 66060288\r\n", 413,
       "请求体过大，上限为 1 MiB"},
      {"one byte past 1 MiB with a token",
       "POST /api/v1/ai/authorize HTTP/1.1\r\nContent-Length: 1048577\r\nAuthorization: Bearer " + token() + "\r\n",
       413, "请求体过大，上限为 1 MiB"},
      {"a 2 MiB batch with a token",
       "POST /api/v1/events/batch HTTP/1.1\r\nContent-Length: 2097152\r\nAuthorization: Bearer " + token() + "\r\n",
       413, "请求体过大，上限为 1 MiB"},
      {"batch without a token", "POST /api/v1/events/batch HTTP/1.1\r\nContent-Length: 524288\r\n", 401, "请先登录"},
      {"batch with a forged token",
       "POST /api/v1/events/batch HTTP/1.1\r\nContent-Length: 1000\r\nAuthorization: Bearer Zm9yZ2Vk\r\n", 401,
       "登录已失效，请重新登录"},
      {"unknown route", "POST /api/v1/nothing HTTP/1.1\r\nContent-Length: 524288\r\n", 404,
       "接口不存在：POST /api/v1/nothing"},
  };
  for (const auto& p : probes) {
    RawConnection c(port());
    ASSERT_TRUE(c.ok());
    // Only the head is sent: the answer must not wait for the body.
    c.send(p.head + "Host: 127.0.0.1\r\nContent-Type: application/json\r\n\r\n");
    std::string answer = c.read_answers(1, 5s);
    auto statuses = answer_statuses(answer);
    ASSERT_FALSE(statuses.empty()) << p.name << ": no answer before the body";
    EXPECT_EQ(statuses[0], p.status) << p.name;
    EXPECT_EQ(detail_of(first_answer_body(answer)), p.detail) << p.name;
  }
}

TEST_F(Hostile, ChunkedBodiesAreCutOffAtTheLimit) {
  RawConnection c(port());
  ASSERT_TRUE(c.ok());
  c.send("POST /api/v1/events/batch HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
         "Transfer-Encoding: chunked\r\nAuthorization: Bearer " + token() + "\r\n\r\n");
  auto chunk = [](const std::string& data) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
  };
  // A well-formed batch of 3 MiB in 64 KiB pieces: refused, and nothing past the limit is kept.
  std::string piece;
  while (piece.size() < 65536) piece += "{},";
  bool sent_all = c.send(chunk("{\"events\":["));
  for (int i = 0; i < 48 && sent_all; ++i) sent_all = c.send(chunk(piece));
  if (sent_all) sent_all = c.send(chunk("{}]}") + "0\r\n\r\n");
  auto statuses = answer_statuses(c.read_answers(1, 5s));
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses[0], 413);
  EXPECT_TRUE(c.closed_within(3s));
  EXPECT_EQ(signed_in_get("/api/v1/auth/me"), 200);
}

TEST_F(Hostile, FramingFaultsAreRefusedAndTheirConnectionsClosed) {
  const std::string login = "POST /api/v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n";
  const std::string plans = "GET /api/v1/plans HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  struct Case {
    const char* name;
    std::string text;
  } cases[] = {
      {"two lengths", login + "Content-Length: 2\r\nContent-Length: 40\r\n\r\n{}" + plans},
      {"a list of lengths", login + "Content-Length: 2, 40\r\n\r\n{}" + plans},
      {"length and chunked", login + "Content-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n{}" + plans},
  };
  for (const auto& k : cases) {
    RawConnection c(port());
    ASSERT_TRUE(c.ok());
    c.send(k.text);
    // Refused, and nothing after it is taken for a request: the connection ends.
    EXPECT_TRUE(c.closed_within(5s)) << k.name;
    auto statuses = answer_statuses(c.received());
    ASSERT_FALSE(statuses.empty()) << k.name;
    EXPECT_EQ(statuses[0], 400) << k.name;
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), 0) << k.name << ":\n" << c.received();
  }
  // The service's own refusal says why in JSON.
  RawConnection c(port());
  c.send(cases[0].text);
  EXPECT_EQ(detail_of(first_answer_body(c.read_answers(1, 5s))), "请求格式不正确");
}

TEST_F(Hostile, PipelinedRequestsAreAllAnsweredInOrder) {
  const std::string plans = "GET /api/v1/plans HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  struct Case {
    const char* name;
    std::string text;
    std::vector<int> statuses;
  } cases[] = {
      {"two", plans + plans, {200, 200}},
      {"one unknown among them", plans + "GET /api/v1/none HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + plans, {200, 404, 200}},
      {"one without a token among them",
       plans + "GET /api/v1/auth/me HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + plans, {200, 401, 200}},
      {"after a body",
       "POST /api/v1/auth/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 2\r\n\r\n{}" +
           plans,
       {422, 200}},
  };
  for (const auto& k : cases) {
    RawConnection c(port());
    ASSERT_TRUE(c.ok());
    c.send(k.text);  // in one write: the requests arrive in one packet
    std::string answer = c.read_answers(static_cast<int>(k.statuses.size()), 5s);
    EXPECT_EQ(answer_statuses(answer), k.statuses) << k.name << ":\n" << answer;
  }
}

}  // namespace
}  // namespace lark::test
