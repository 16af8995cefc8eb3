// Several lark-cloud instances over one PostgreSQL database, as behind a load balancer: whatever
// one instance decides holds on the others, racing requests through both never pass a limit, and
// a database that goes away and comes back costs answers (503), never a hung request or a restart.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "cloud_process.h"

namespace lark::test {
namespace {

using namespace std::chrono_literals;

// Two instances over one fresh database, both with an AI provider.
class Instances : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(on_postgres()) << "these tests run on PostgreSQL (LARK_TEST_PG)";
    db_ = fresh_database(dir_.path());
    auto ai = ai_config_args(dir_.path());
    for (auto& slot : cloud_) {
      slot = std::make_unique<CloudProcess>(ai, db_);
      ASSERT_TRUE(slot->ok()) << slot->listening_line();
    }
  }
  void TearDown() override {
    for (auto& c : cloud_) {
      if (c) {
        EXPECT_EQ(c->stop(), 0);
      }
    }
  }

  int port(std::size_t i) const { return cloud_[i % 2]->port(); }

  // Sends `count` requests at once, alternating between the instances; each `send(api, i)` runs on
  // its own thread and connection. The statuses, in order of `i`.
  template <class Send>
  std::vector<int> race(int count, Send send) {
    std::vector<int> statuses(static_cast<std::size_t>(count));
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; ++i) {
      threads.emplace_back([&, i] {
        Api api(port(static_cast<std::size_t>(i)));
        ready.fetch_add(1);
        while (ready.load() < count) std::this_thread::yield();
        statuses[static_cast<std::size_t>(i)] = send(api, i).status;
      });
    }
    for (auto& t : threads) t.join();
    return statuses;
  }

  TempDir dir_;
  std::string db_;
  std::unique_ptr<CloudProcess> cloud_[2];
};

int count_of(const std::vector<int>& statuses, int status) {
  return static_cast<int>(std::count(statuses.begin(), statuses.end(), status));
}

TEST_F(Instances, SessionsAndLoginLocksHoldOnEveryInstance) {
  Api a(port(0)), b(port(1));
  std::string email = fresh_email("both");
  std::string token = register_user(a, email);
  ASSERT_FALSE(token.empty());
  Reply me = b.get("/api/v1/auth/me", token);
  ASSERT_EQ(me.status, 200) << me.text;
  EXPECT_EQ(me.body["user"]["email"], email);

  // Signing out through one instance ends the session on the other.
  std::string second = b.post("/api/v1/auth/login", {{"email", email}, {"password", "correct horse 1"}}).body["token"];
  ASSERT_EQ(a.post("/api/v1/auth/logout", json::object(), second).status, 200);
  EXPECT_EQ(b.get("/api/v1/auth/me", second).status, 401);
  EXPECT_EQ(b.get("/api/v1/auth/me", token).status, 200);

  // Wrong passwords spread over both instances add up to one lock, which both enforce.
  std::vector<int> wrong;
  for (int i = 0; i < 5; ++i)
    wrong.push_back((i % 2 ? b : a).post("/api/v1/auth/login", {{"email", email}, {"password", "wrong horse 1"}}).status);
  EXPECT_EQ(wrong, (std::vector<int>{400, 400, 400, 400, 429}));
  for (Api* api : {&a, &b}) {
    Reply locked = api->post("/api/v1/auth/login", {{"email", email}, {"password", "correct horse 1"}});
    EXPECT_EQ(locked.status, 429) << locked.text;
    EXPECT_EQ(detail_text(locked), "密码错误次数过多，请 15 分钟后再试");
  }
}

TEST_F(Instances, RacingRequestsNeverPassALimit) {
  Api a(port(0));
  std::string token = register_user(a, fresh_email("race"));
  ASSERT_FALSE(token.empty());
  // Most of the day's AI calls are spent beforehand: the race is for the last three.
  for (int i = 0; i < 17; ++i) ASSERT_EQ(a.post("/api/v1/ai/authorize", {{"scene", "润色"}}, token).status, 200);

  static const char* kTopics[] = {"llm", "ai_agents", "ai_apps", "ai_chips", "open_source_ai", "ai_coding",
                                  "aigc_media", "ai_policy", "robotics", "autonomous_driving", "ai_hardware",
                                  "ai_research", "macro", "consumer", "ecommerce", "new_energy", "startups",
                                  "going_global", "earnings", "real_estate", "funds", "a_shares", "hk_us_stocks",
                                  "bonds", "gold", "pension", "insurance", "household_finance", "reading",
                                  "productivity", "writing", "learning", "mindset", "habits", "communication",
                                  "job_hunting", "management", "side_business", "workplace", "career_switch",
                                  "fitness", "diet", "sleep", "mental_health", "medical", "early_education", "k12",
                                  "college_exam", "family", "movies"};
  struct Case {
    const char* what;
    std::function<Reply(Api&, int)> send;
    int granted;  // what the free plan has left
    int ok_status;
    const char* quota_key;  // in the plan's quota afterwards, which is then full
    int limit;
  };
  const Case cases[] = {
      {"AI calls", [&](Api& api, int) { return api.post("/api/v1/ai/authorize", {{"scene", "续写"}}, token); }, 3,
       200, "aiUsed", 20},
      {"pushes",
       [&](Api& api, int i) { return api.post("/api/v1/publish", {{"title", "第 " + std::to_string(i) + " 篇"}}, token); },
       3, 201, "pushUsed", 3},
      {"subscriptions",
       [&](Api& api, int i) { return api.post("/api/v1/me/topics", {{"topic_codes", {kTopics[i]}}}, token); }, 5, 200,
       "topicsUsed", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<int> statuses = race(50, c.send);
    EXPECT_EQ(count_of(statuses, c.ok_status), c.granted);
    EXPECT_EQ(count_of(statuses, 403), 50 - c.granted);
    Reply me = a.get("/api/v1/auth/me", token);
    EXPECT_EQ(me.body["plan"]["quota"][c.quota_key], c.limit) << me.text;
  }
  EXPECT_EQ(a.get("/api/v1/me/topics", token).body.size(), 5u);
}

TEST_F(Instances, AnInviteForOneIsUsedOnceAcrossInstances) {
  std::vector<int> statuses = race(10, [](Api& api, int) {
    return api.post("/api/v1/auth/register",
                    {{"email", fresh_email("invite")}, {"password", "correct horse 1"}, {"invite_code", "FRIEND-ONE"}});
  });
  EXPECT_EQ(count_of(statuses, 201), 1);
  EXPECT_EQ(count_of(statuses, 422), 9);
}

TEST(InstancesStart, InstancesStartingTogetherOnANewDatabaseAllServe) {
  ASSERT_TRUE(on_postgres());
  TempDir dir;
  std::string db = fresh_database(dir.path());
  std::unique_ptr<CloudProcess> cloud[4];
  std::vector<std::thread> starting;
  for (auto& c : cloud)
    starting.emplace_back([&c, &db] { c = std::make_unique<CloudProcess>(std::vector<std::string>{}, db); });
  for (auto& t : starting) t.join();
  std::string token;
  for (auto& c : cloud) {
    ASSERT_TRUE(c->ok()) << c->listening_line();
    Api api(c->port());
    if (token.empty()) token = register_user(api, fresh_email("together"));
    EXPECT_EQ(api.get("/api/v1/auth/me", token).status, 200);
  }
  for (auto& c : cloud) EXPECT_EQ(c->stop(), 0);
}

// Its own cluster, since it stops the server.
TEST(InstancesOutage, DatabaseStoppedUnderLoadAnswers503ThenServiceResumes) {
  TempDir dir;
  ProcessResult started = run_process({LARK_PG_CLUSTER, "start", dir.path()});
  ASSERT_EQ(started.exit_code, 0) << started.err;
  std::string uri = started.out.substr(0, started.out.find('\n'));
  std::string db = uri.substr(0, uri.rfind('/') + 1) + "postgres";
  CloudProcess a({}, db), b({}, db);
  ASSERT_TRUE(a.ok() && b.ok());
  Api first(a.port());
  std::string token = register_user(first, fresh_email("outage"));
  ASSERT_FALSE(token.empty());

  // Senders on both instances: reads, a body behind a token check, and logins; each request must
  // be answered (200 or 503) well within the client's time-out.
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0}, unavailable{0}, ok_after_restart{0};
  std::atomic<bool> restarted{false};
  std::vector<std::string> faults;
  std::mutex faults_mutex;
  std::vector<std::thread> senders;
  for (int i = 0; i < 6; ++i) {
    senders.emplace_back([&, i] {
      Api api(i % 2 ? b.port() : a.port());
      while (!stop) {
        Reply r;
        auto began = std::chrono::steady_clock::now();
        if (i < 2) r = api.get("/api/v1/auth/me", token);
        else if (i < 4) r = api.post("/api/v1/events/batch", {{"events", {{{"event", "ping"}}}}}, token);
        else r = api.post("/api/v1/auth/login", {{"email", "nobody@example.com"}, {"password", "wrong horse 1"}});
        auto took = std::chrono::steady_clock::now() - began;
        ++answered;
        int expected = i < 4 ? 200 : 400;
        std::lock_guard lock(faults_mutex);
        if (r.status == 503) {
          ++unavailable;
          std::string detail = detail_text(r);
          if (detail != "云端数据库暂时无法连接，请稍后重试" && detail != "服务器繁忙，请稍后重试")
            faults.push_back("503 with detail " + r.text);
        } else if (r.status == expected || (r.status == 429 && i >= 4)) {
          if (restarted) ++ok_after_restart;
        } else {
          faults.push_back("answer " + std::to_string(r.status) + ": " + r.text);
        }
        if (took > 10s) faults.push_back("a request took " + std::to_string(took / 1s) + " s");
        std::this_thread::sleep_for(20ms);
      }
    });
  }
  std::this_thread::sleep_for(1s);
  ProcessResult stopped = run_process({LARK_PG_CLUSTER, "stop", dir.path()});
  EXPECT_EQ(stopped.exit_code, 0) << stopped.err;
  std::this_thread::sleep_for(3s);
  int during = unavailable;
  ProcessResult again = run_process({LARK_PG_CLUSTER, "start", dir.path()});
  EXPECT_EQ(again.exit_code, 0) << again.err;
  restarted = true;
  for (int i = 0; i < 100 && ok_after_restart < 30; ++i) std::this_thread::sleep_for(100ms);
  stop = true;
  for (auto& t : senders) t.join();

  EXPECT_GT(during, 0) << "requests while the database was down were answered 503";
  EXPECT_GE(ok_after_restart.load(), 30) << "service resumed without a restart";
  EXPECT_TRUE(faults.empty()) << faults.size() << " faults, the first: " << (faults.empty() ? "" : faults[0]);
  for (CloudProcess* c : {&a, &b}) {
    Api api(c->port());
    EXPECT_EQ(api.get("/api/v1/auth/me", token).status, 200);
    EXPECT_EQ(c->stop(), 0);
  }
  run_process({LARK_PG_CLUSTER, "remove", dir.path()});
}

}  // namespace
}  // namespace lark::test
