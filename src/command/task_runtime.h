// TaskRuntime: runs task commands off the calling thread.
//
// Every task gets its own thread, so any number may be in flight and a long one (an AI stream of
// minutes) never holds back another. The destructor waits for all tasks still running.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

#include "base/result.h"

namespace lark {

class TaskRuntime {
 public:
  TaskRuntime() = default;
  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;
  ~TaskRuntime();

  // Starts `task` on a new thread and returns at once. When no thread can be started the task is
  // dropped unrun, the runtime stays as it was, and the error says why.
  [[nodiscard]] Status spawn(std::function<void()> task);
  // Blocks until no task is running.
  void wait_idle();

 private:
  std::mutex mu_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
};

}  // namespace lark
