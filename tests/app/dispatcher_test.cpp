/*
 * Checks the command table and the dispatcher that runs named JSON commands. The table's names
 * must be unique, and each entry's RunsOn must say whether it runs as a Task or on the EventLoop.
 * call looks names up exactly and returns a fixed error for unknown ones, and dispatch answers
 * Task commands on another thread. StaticPaths roots every directory under one temporary folder,
 * so app_paths output can be compared with known paths and TearDown can remove everything. The
 * last test checks that TaskRuntime does not run spawned work one task at a time.
 */
#include "command/dispatcher.h"

#include "app/command_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

namespace lark {
namespace {

TEST(CommandTable, HoldsUniqueNames) {
  std::set<std::string_view> names;
  // A set drops duplicates, so the size check below fails if any two entries share a name.
  for (const auto& c : command_table()) names.insert(c.name);
  EXPECT_EQ(names.size(), command_table().size());
  EXPECT_EQ(names.size(), 28u + 7u + 7u + 2u);  // the original surface, publishing, backups and diagnostics, preferences
}

TEST(CommandTable, RunsOnFollowsTheKindOfWork) {
  for (const auto& c : command_table()) {
    // The Task list is the exact names given here plus every name under the three prefixes, and
    // every other command must run on the event loop. A new task command must therefore be added
    // here too.
    const bool task = c.name == "app_paths" || c.name == "call_ai_stream" || c.name == "cloud_http_request" ||
                      c.name == "detect_system_proxy" || c.name == "track_event" || c.name == "flush_events" ||
                      c.name == "store_secret" || c.name == "get_secret" || c.name == "delete_secret" ||
                      c.name == "probe_credential_store" || c.name == "channel_store_secret" ||
                      c.name == "channel_has_secret" || c.name == "channel_delete_secret" || c.name == "channel_verify" ||
                      c.name == "publish_check" || c.name == "publish_push" || c.name == "publish_export_html" ||
                      c.name.starts_with("backup_") || c.name.starts_with("diagnostics") ||
                      c.name.starts_with("ui_pref_");
    EXPECT_EQ(c.runs_on, task ? RunsOn::Task : RunsOn::EventLoop) << c.name;
  }
}

class StaticPaths final : public PathService {
 public:
  explicit StaticPaths(std::filesystem::path root) : root_(std::move(root)) {}
  Result<std::filesystem::path> data_dir() const override { return root_ / "data"; }
  Result<std::filesystem::path> cache_dir() const override { return root_ / "cache"; }
  Result<std::filesystem::path> log_dir() const override { return root_ / "data" / "logs"; }
  // An empty download path is what app_paths must report as the empty string.
  std::filesystem::path download_dir() const override { return {}; }

 private:
  std::filesystem::path root_;
};

class DispatcherTest : public ::testing::Test {
 protected:
  // The process id keeps test binaries that run at the same time from sharing, and deleting, each
  // other's directory.
  std::filesystem::path root_ = std::filesystem::temp_directory_path() /
                                ("lark-dispatch-" + std::to_string(::getpid()));
  StaticPaths paths_{root_};
  NullEventSink events_;
  TaskRuntime runtime_;
  // Members are built in declaration order, so paths_, events_ and runtime_ exist before the
  // dispatcher that takes them by reference.
  Dispatcher dispatcher_{command_table(), paths_, events_, runtime_};
  void TearDown() override { std::filesystem::remove_all(root_); }
};

TEST_F(DispatcherTest, UnknownAndMiscasedNamesAreRefused) {
  // Lookup is exact: a change of case, a trailing space and the empty name all miss.
  for (const char* name : {"no_such_command", "APP_PATHS", "App_Paths", "app_paths ", ""}) {
    auto r = dispatcher_.call(name, json::object());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), std::string("Command ") + name + " not found");
  }
}

TEST_F(DispatcherTest, AppPathsCreatesDirectoriesAndReportsEmptyDownloads) {
  auto r = dispatcher_.call("app_paths", json::object());
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ((*r)["data"], (root_ / "data").string());
  EXPECT_EQ((*r)["cache"], (root_ / "cache").string());
  EXPECT_EQ((*r)["logs"], (root_ / "data" / "logs").string());
  EXPECT_EQ((*r)["downloads"], "");
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "data" / "logs"));
  EXPECT_TRUE(std::filesystem::is_directory(root_ / "cache"));
}

TEST_F(DispatcherTest, TaskCommandAnswersFromAnotherThread) {
  std::promise<std::thread::id> answered_on;
  dispatcher_.dispatch("app_paths", json::object(),
                       [&](Result<json> r) {
                         EXPECT_TRUE(r.ok());
                         answered_on.set_value(std::this_thread::get_id());
                       });
  // Blocking on the future also keeps answered_on, which the lambda holds by reference, alive
  // until the callback has run.
  EXPECT_NE(answered_on.get_future().get(), std::this_thread::get_id());
}

TEST(TaskRuntime, LongTaskDoesNotHoldBackAnother) {
  TaskRuntime runtime;
  std::promise<void> release_long;
  auto long_gate = release_long.get_future().share();
  std::promise<void> short_done;
  // The first task blocks until it is released. If the runtime ran tasks one at a time, the second
  // would never finish and the wait below would time out after ten seconds.
  ASSERT_TRUE(runtime.spawn([long_gate] { long_gate.wait(); }));
  ASSERT_TRUE(runtime.spawn([&] { short_done.set_value(); }));
  // The short task finishes while the long one is still blocked.
  EXPECT_EQ(short_done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Releasing the gate before wait_idle lets the blocked task end, so the runtime can drain.
  release_long.set_value();
  runtime.wait_idle();
}

}  // namespace
}  // namespace lark
