// The dispatcher over a small table of its own, and the task runtime when no thread can start.
#include "command/dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

#include "command/no_threads.h"

namespace lark {
namespace {

// Every directory lookup fails and download_dir is an empty path, so this table cannot depend on
// real paths.
class NoPaths final : public PathService {
 public:
  Result<std::filesystem::path> data_dir() const override { return fail("no data dir"); }
  Result<std::filesystem::path> cache_dir() const override { return fail("no cache dir"); }
  Result<std::filesystem::path> log_dir() const override { return fail("no log dir"); }
  std::filesystem::path download_dir() const override { return {}; }
};

// Shared by both runnable entries; the "ran" result shows the handler was invoked.
Result<json> echo(const Args&, CommandContext&) { return json("ran"); }

constexpr ArgSpec kNoArgs[] = {{"", ArgType::Any, true}};
// `unbuilt` has no handler: the test expects it reported as not found, and runs_on gives EventLoop
// for it.
constexpr CommandSpec kTable[] = {
    {"in_loop", RunsOn::EventLoop, {kNoArgs, 0}, echo},
    {"in_task", RunsOn::Task, {kNoArgs, 0}, echo},
    {"unbuilt", RunsOn::Task, {kNoArgs, 0}, nullptr},
};

class DispatcherTableTest : public ::testing::Test {
 protected:
  NoPaths paths_;
  NullEventSink events_;
  TaskRuntime runtime_;
  // Declared after the members it refers to, so they exist when it is constructed.
  Dispatcher dispatcher_{kTable, paths_, events_, runtime_};
};

TEST_F(DispatcherTableTest, ServesOnlyTheTableItWasGiven) {
  for (const char* name : {"in_loop", "in_task"}) {
    auto r = dispatcher_.call(name, json::object());
    ASSERT_TRUE(r.ok()) << name << ": " << r.error();
    EXPECT_EQ(*r, "ran") << name;
  }
  // app_paths is not in this table, so it is unknown here.
  for (const char* name : {"unbuilt", "app_paths"}) {
    auto r = dispatcher_.call(name, json::object());
    ASSERT_FALSE(r.ok()) << name;
    EXPECT_EQ(r.error(), "Command " + std::string(name) + " not found");
  }
  EXPECT_EQ(dispatcher_.runs_on("in_task"), RunsOn::Task);
  EXPECT_EQ(dispatcher_.runs_on("unbuilt"), RunsOn::EventLoop);
}

TEST_F(DispatcherTableTest, ATaskThatCannotStartIsAnsweredWithAnErrorAndLeavesTheRuntimeIdle) {
  std::promise<Result<json>> answered;
  {
    // NoNewThreads covers only the dispatch. The answer must already be set when the scope ends,
    // so the callback runs with the error before dispatch returns.
    test::NoNewThreads no_threads;
    dispatcher_.dispatch("in_task", json::object(), [&](Result<json> r) { answered.set_value(std::move(r)); });
  }
  auto answer = answered.get_future();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  Result<json> r = answer.get();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("in_task: no thread could be started for the task")) << r.error();

  // Nothing is left counted as running, and the next task runs as usual.
  auto idle = std::async(std::launch::async, [&] { runtime_.wait_idle(); });
  EXPECT_EQ(idle.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto again = dispatcher_.call("in_task", json::object());
  ASSERT_TRUE(again.ok()) << again.error();
}

TEST(TaskRuntimeSpawn, ReportsAThreadThatCannotStartAndDropsTheTask) {
  TaskRuntime runtime;
  bool ran = false;
  // The lambda confines NoNewThreads to the spawn call. wait_idle must then return with nothing
  // counted, and the task must never have run.
  Status started = [&] {
    test::NoNewThreads no_threads;
    return runtime.spawn([&] { ran = true; });
  }();
  ASSERT_FALSE(started.ok());
  runtime.wait_idle();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace lark
