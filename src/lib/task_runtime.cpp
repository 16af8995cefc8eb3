/*
 * Runs each task on a detached thread and counts running tasks under one mutex; wait_idle blocks
 * until the count drops to zero, as the destructor does.
 */
#include "lib/task_runtime.h"

#include <thread>

namespace lark {

TaskRuntime::~TaskRuntime() { wait_idle(); }

void TaskRuntime::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    ++running_;
  }
  std::thread([this, task = std::move(task)]() mutable {
    task();
    task = nullptr;  // release captures before announcing completion
    std::lock_guard lock(mu_);
    if (--running_ == 0) idle_.notify_all();
  }).detach();
}

void TaskRuntime::wait_idle() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace lark
