// The telemetry queue against a local server that records every batch it accepts.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "cloudlink/telemetry_queue.h"
#include "cloudlink/loopback_server.h"
#include "support/process.h"

namespace lark {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::write_file;

// Records each batch; answers with `status`, after `gate` (when set) is released.
class BatchServer {
 public:
  BatchServer() {
    // The route is registered before start, so no request arrives unrouted. Body, size and
    // Authorization are recorded and the status chosen under mu_.
    server_.routes().Post("/api/v1/events/batch", [this](const httplib::Request& req, httplib::Response& res) {
      std::shared_future<void> gate;
      {
        std::lock_guard lock(mu_);
        batches_.push_back(json::parse(req.body));
        body_sizes_.push_back(req.body.size());
        authorizations_.push_back(req.get_header_value("Authorization"));
        res.status = status_;
        // A status queued by answer_in_turn wins and is consumed, one per request; once the queue
        // is empty, status_ applies.
        if (!in_turn_.empty()) {
          res.status = in_turn_.front();
          in_turn_.erase(in_turn_.begin());
        }
        gate = gate_;
        // Fires only for the first request after hold and is then cleared, so the promise is never
        // set twice.
        if (arrived_) {
          arrived_->set_value();
          arrived_ = nullptr;
        }
      }
      // Waiting outside mu_ lets the test read the records and release the gate while this request
      // hangs.
      if (gate.valid()) gate.wait();
      res.set_content("{}", "application/json");
    });
    if (!server_.start()) throw std::runtime_error("batch server did not start");
  }
  std::string base() const { return server_.base(); }
  std::vector<json> batches() {
    std::lock_guard lock(mu_);
    return batches_;
  }
  std::vector<std::string> authorizations() {
    std::lock_guard lock(mu_);
    return authorizations_;
  }
  std::vector<std::size_t> body_sizes() {
    std::lock_guard lock(mu_);
    return body_sizes_;
  }
  // status_ is atomic because the handler reads it on the server thread without always taking mu_.
  void answer_with(int status) { status_ = status; }
  // The statuses of the next requests, one each, before answer_with's again.
  void answer_in_turn(std::vector<int> statuses) {
    std::lock_guard lock(mu_);
    in_turn_ = std::move(statuses);
  }
  // Holds every answer until the returned promise is set; `arrived` is set by the next request.
  std::shared_ptr<std::promise<void>> hold(std::promise<void>& arrived) {
    // gate_ is never cleared, so every later request also waits; one set_value on the returned
    // promise releases them all.
    auto release = std::make_shared<std::promise<void>>();
    std::lock_guard lock(mu_);
    gate_ = release->get_future().share();
    arrived_ = &arrived;
    return release;
  }

 private:
  std::mutex mu_;
  std::vector<json> batches_;
  std::vector<std::string> authorizations_;
  std::vector<std::size_t> body_sizes_;
  std::vector<int> in_turn_;
  std::atomic<int> status_{200};
  std::shared_future<void> gate_;
  std::promise<void>* arrived_ = nullptr;
  // Declared last so it is destroyed first, which stops the handler before the members it touches
  // go away.
  test::HttpServer server_;
};

class TelemetryQueueTest : public ::testing::Test {
 protected:
  // The fixture never creates this directory; the empty-queue test relies on it being absent.
  fs::path dir() const { return fs::path(tmp_.path()) / "data"; }
  fs::path queue() const { return dir() / kQueueFile; }
  Result<std::size_t> flush(std::optional<std::string> token = std::nullopt) {
    return flush_queue(dir(), server_.base(), token);
  }

  test::TempDir tmp_;
  BatchServer server_;
};

// Wall-clock milliseconds since the epoch, the unit the `at` stamp is checked in.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Clock reads before and after the append bracket the stamp, so it must be the append's own time.
TEST_F(TelemetryQueueTest, TrackAppendsOneCompactLinePerEvent) {
  const std::int64_t before = now_ms();
  ASSERT_TRUE(append_event(dir(), "login", json{{"channel", "cloud"}}));
  const std::int64_t after = now_ms();
  std::smatch m;
  const std::string text = read_file(queue());
  ASSERT_TRUE(std::regex_match(text, m, std::regex(R"(\{"at":(\d+),"event":"login","props":\{"channel":"cloud"\}\}\n)")))
      << text;
  const std::int64_t at = std::stoll(m[1]);
  EXPECT_GE(at, before);
  EXPECT_LE(at, after);

  // Each props value must be written compactly, with object keys sorted and non-ASCII text kept.
  // For example {z:1,a:{y:2,b:3}} becomes {"a":{"b":3,"y":2},"z":1}, and null becomes {}.
  const std::vector<std::pair<json, std::string>> props = {
      {nullptr, "{}"},
      {"字符串", R"("字符串")"},
      {42, "42"},
      {json::array({1, "二"}), R"([1,"二"])"},
      {json{{"z", 1}, {"a", json{{"y", 2}, {"b", 3}}}}, R"({"a":{"b":3,"y":2},"z":1})"},
  };
  for (const auto& [value, text_form] : props) {
    // Removing the file each round leaves a single line to inspect.
    fs::remove(queue());
    ASSERT_TRUE(append_event(dir(), "e", value));
    const std::string line = read_file(queue());
    EXPECT_NE(line.find(",\"props\":" + text_form + "}\n"), std::string::npos) << line;
  }
}

// A count of 2 shows the new event began on a line of its own instead of joining the cut-off
// fragment, which is then skipped as unparseable.
TEST_F(TelemetryQueueTest, AppendAfterALineCutShortKeepsBothApart) {
  write_file(queue(), "{\"at\":1,\"event\":\"a\",\"props\":{}}\n{\"at\":2,\"ev");
  ASSERT_TRUE(append_event(dir(), "b", nullptr));
  auto sent = flush();
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(*sent, 2u);
  ASSERT_EQ(server_.batches().size(), 1u);
  EXPECT_EQ(server_.batches()[0]["events"][1]["event"], "b");
}

TEST_F(TelemetryQueueTest, QueuesThatSendNothing) {
  // No file at all, not even a data directory.
  auto none = flush();
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
  // A flush with no queue must leave the filesystem untouched.
  EXPECT_FALSE(fs::exists(dir()));

  // Blank lines only: nothing sent, the file stays as it is.
  const std::string blanks = "\n   \r\n\t\n";
  write_file(queue(), blanks);
  auto blank = flush();
  ASSERT_TRUE(blank);
  EXPECT_EQ(*blank, 0u);
  EXPECT_EQ(read_file(queue()), blanks);

  // Unparseable lines only (invalid UTF-8 included): nothing sent, the file goes.
  write_file(queue(), "not json\n{\"at\":\n\"\xFF\"\n");
  auto broken = flush();
  ASSERT_TRUE(broken);
  EXPECT_EQ(*broken, 0u);
  EXPECT_FALSE(fs::exists(queue()));
  EXPECT_TRUE(server_.batches().empty());
}

// Lines may end in LF or CRLF, and the last may have no terminator. The broken and empty lines are
// skipped, and the three good events go out in one batch in file order.
TEST_F(TelemetryQueueTest, ValidLinesAreSentInOrderAndTheFileGoes) {
  write_file(queue(),
             "{\"at\":1,\"event\":\"一\",\"props\":{}}\r\n"
             "{\"at\":2,\"event\":\"two\",\"props\":{\"k\":1}}\n"
             "{broken\n"
             "\n"
             "{\"at\":3,\"event\":\"three\",\"props\":[]}");  // last line without a line feed
  auto sent = flush("tok");
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(*sent, 3u);
  EXPECT_FALSE(fs::exists(queue()));
  ASSERT_EQ(server_.batches().size(), 1u);
  EXPECT_EQ(server_.batches()[0],
            json::parse(R"({"events":[{"at":1,"event":"一","props":{}},{"at":2,"event":"two","props":{"k":1}},)"
                        R"({"at":3,"event":"three","props":[]}]})"));
  // A token becomes a Bearer Authorization header.
  EXPECT_EQ(server_.authorizations()[0], "Bearer tok");
}

// The queue holds one event and one junk line; every failure below must leave the file
// byte-for-byte as it was, junk included.
TEST_F(TelemetryQueueTest, FailedSendsKeepEveryLine) {
  ASSERT_TRUE(append_event(dir(), "a", nullptr));
  write_file(queue(), read_file(queue()) + "junk\n");
  const std::string before = read_file(queue());

  server_.answer_with(401);
  auto rejected = flush();
  ASSERT_FALSE(rejected);
  EXPECT_EQ(rejected.error(), "server rejected: 401");
  EXPECT_EQ(read_file(queue()), before);

  // A redirect counts as a rejection as well.
  server_.answer_with(302);
  EXPECT_EQ(flush().error(), "server rejected: 302");
  EXPECT_EQ(read_file(queue()), before);

  // unused_port has no listener, so the connection is refused and a network error is reported.
  auto refused = flush_queue(dir(), "http://127.0.0.1:" + std::to_string(test::unused_port()), std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "连不上云端服务器，请检查网络后重试");
  EXPECT_EQ(read_file(queue()), before);
  // The first recorded request, the 401 one, carried no token.
  EXPECT_EQ(server_.authorizations()[0], "") << "no token, no Authorization header";

  // Any 2xx is success: 299 sends the one valid event and removes the file, junk line and all.
  server_.answer_with(299);
  EXPECT_EQ(*flush(), 1u);
  EXPECT_FALSE(fs::exists(queue()));
}

// The server holds the first request, so `late` is appended while the send is in flight.
// Afterwards only the lines that were read for the send may be gone.
TEST_F(TelemetryQueueTest, LinesAppendedDuringASendStayQueued) {
  ASSERT_TRUE(append_event(dir(), "early", nullptr));
  std::promise<void> arrived;
  auto release = server_.hold(arrived);
  auto flushing = std::async(std::launch::async, [this] { return flush(); });
  arrived.get_future().wait();
  ASSERT_TRUE(append_event(dir(), "late", nullptr));
  release->set_value();
  auto sent = flushing.get();
  ASSERT_TRUE(sent) << sent.error();
  EXPECT_EQ(*sent, 1u);
  const std::string rest = read_file(queue());
  EXPECT_NE(rest.find("\"event\":\"late\""), std::string::npos) << rest;
  EXPECT_EQ(rest.find("early"), std::string::npos) << rest;
}

TEST_F(TelemetryQueueTest, OverlappingFlushesNeverSendALineTwice) {
  ASSERT_TRUE(append_event(dir(), "once", nullptr));
  std::promise<void> arrived;
  auto release = server_.hold(arrived);
  auto first = std::async(std::launch::async, [this] { return flush(); });
  arrived.get_future().wait();
  // The second flush waits for the first instead of reading the same line.
  auto second = std::async(std::launch::async, [this] { return flush(); });
  release->set_value();
  // A total of 1 across both flushes, together with a single batch, shows the line went out only
  // once.
  EXPECT_EQ(*first.get() + *second.get(), 1u);
  EXPECT_EQ(server_.batches().size(), 1u);
}

// The names of the events in the queue file, in order.
std::vector<std::string> queued_names(const fs::path& queue) {
  std::vector<std::string> names;
  std::istringstream lines(read_file(queue));
  for (std::string line; std::getline(lines, line);) {
    // Parsing without exceptions yields a discarded value for bad lines; that value is not an
    // object, so junk is skipped.
    json value = json::parse(line, nullptr, false);
    if (value.is_object()) names.push_back(value["event"]);
  }
  return names;
}

// A queue that grew offline goes out in batches within the cloud's cap; each accepted batch leaves
// the queue before the next is sent, so a failure midway keeps exactly what was not accepted.
TEST_F(TelemetryQueueTest, LargeQueuesGoInBatchesAndAFailureKeepsOnlyTheRest) {
  // The asserts below require 1234 events to exceed one batch, so at least two sends are needed.
  constexpr int kEvents = 1234;
  for (int i = 0; i < kEvents; ++i) ASSERT_TRUE(append_event(dir(), "e" + std::to_string(i), json{{"i", i}}));

  // The first batch is accepted and the second refused with 503, which ends the flush.
  server_.answer_in_turn({200, 503});
  auto failed = flush();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "server rejected: 503");
  ASSERT_EQ(server_.batches().size(), 2u);
  const std::size_t accepted = server_.batches()[0]["events"].size();
  EXPECT_EQ(accepted, kMaxBatchEvents);
  auto rest = queued_names(queue());
  // The remainder is kEvents minus the accepted count, starting at event number `accepted`.
  ASSERT_EQ(rest.size(), kEvents - accepted);
  EXPECT_EQ(rest.front(), "e" + std::to_string(accepted));

  ASSERT_TRUE(append_event(dir(), "later", nullptr));
  auto sent = flush();
  ASSERT_TRUE(sent) << sent.error();
  // The count covers the remaining events plus `later`; already accepted events are not resent.
  EXPECT_EQ(*sent, kEvents - accepted + 1);
  EXPECT_FALSE(fs::exists(queue()));
  // Accepted batches in order, the refused one not counted: every event exactly once.
  std::vector<std::string> received;
  const auto batches = server_.batches();
  for (std::size_t b = 0; b < batches.size(); ++b) {
    if (b == 1) continue;  // the refused batch
    EXPECT_LE(batches[b]["events"].size(), kMaxBatchEvents);
    for (const json& e : batches[b]["events"]) received.push_back(e["event"]);
  }
  ASSERT_EQ(received.size(), static_cast<std::size_t>(kEvents + 1));
  for (int i = 0; i < kEvents; ++i) EXPECT_EQ(received[i], "e" + std::to_string(i));
  EXPECT_EQ(received.back(), "later");
}

// Big events fill a batch by bytes before its count; an event that cannot fit any batch, and a
// line that is not an event object, are dropped instead of blocking the queue for ever.
TEST_F(TelemetryQueueTest, BatchesStayWithinTheByteCapAndUnsendableLinesAreDropped) {
  // Twelve 100 KiB events, each within the byte cap. Needing more than two batches shows the
  // bytes, not the count, split them.
  const std::string fragment(100 * 1024, 'x');
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(append_event(dir(), "big" + std::to_string(i), json{{"text", fragment}}));
  // A props string of kMaxBatchBytes alone makes this one encoded event larger than any batch
  // body.
  ASSERT_TRUE(append_event(dir(), "huge", json{{"text", std::string(kMaxBatchBytes, 'y')}}));
  // Valid JSON lines that are not objects (a number, an array, a string) must be dropped.
  write_file(queue(), read_file(queue()) + "42\n[\"an array\"]\n\"text\"\n");
  ASSERT_TRUE(append_event(dir(), "last", nullptr));

  auto sent = flush();
  ASSERT_TRUE(sent) << sent.error();
  // 13 is the twelve big events plus `last`. `huge` and the three non-objects are dropped, yet the
  // file still goes.
  EXPECT_EQ(*sent, 13u);
  EXPECT_FALSE(fs::exists(queue()));
  std::vector<std::string> received;
  for (const json& batch : server_.batches())
    for (const json& e : batch["events"]) received.push_back(e["event"]);
  EXPECT_EQ(received.size(), 13u);
  EXPECT_EQ(received.back(), "last");
  EXPECT_EQ(std::count(received.begin(), received.end(), "huge"), 0);
  EXPECT_GT(server_.batches().size(), 2u);
  for (std::size_t size : server_.body_sizes()) EXPECT_LE(size, kMaxBatchBytes);
}

// Every event recorded by any writer must reach the server exactly once.
void expect_each_exactly_once(const std::vector<json>& batches, int writers, int per_writer) {
  // A multiset, so a duplicate shows as a count above one.
  std::multiset<std::pair<int, int>> received;
  for (const json& batch : batches)
    for (const json& e : batch["events"]) received.emplace(e["props"]["w"].get<int>(), e["props"]["i"].get<int>());
  EXPECT_EQ(received.size(), static_cast<std::size_t>(writers * per_writer));
  for (int w = 0; w < writers; ++w)
    for (int i = 0; i < per_writer; ++i) EXPECT_EQ(received.count({w, i}), 1u) << "writer " << w << " event " << i;
}

// Six writers append 300 events each while two threads flush until writing ends. The reported
// total and the server's record must both come to 1800, with no duplicates.
TEST_F(TelemetryQueueTest, ConcurrentWritersAndFlushersInOneProcess) {
  constexpr int kWriters = 6, kPerWriter = 300;
  std::atomic<int> writing{kWriters};
  std::atomic<std::size_t> reported{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kPerWriter; ++i) ASSERT_TRUE(append_event(dir(), "tick", json{{"w", w}, {"i", i}}));
      // Decremented after a writer's last append, so the flushers keep looping until every writer
      // is done.
      --writing;
    });
  }
  for (int f = 0; f < 2; ++f) {
    threads.emplace_back([&] {
      while (writing > 0) {
        auto sent = flush();
        ASSERT_TRUE(sent) << sent.error();
        reported += *sent;
      }
    });
  }
  for (auto& t : threads) t.join();
  // Picks up events appended after the flushers' last pass.
  reported += *flush();
  EXPECT_EQ(reported, static_cast<std::size_t>(kWriters * kPerWriter));
  expect_each_exactly_once(server_.batches(), kWriters, kPerWriter);
  EXPECT_FALSE(fs::exists(queue()));
}

}  // namespace
}  // namespace lark
