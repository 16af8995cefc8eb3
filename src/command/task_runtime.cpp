#include "command/task_runtime.h"

#include <string>
#include <system_error>
#include <thread>

namespace lark {

TaskRuntime::~TaskRuntime() { wait_idle(); }

Status TaskRuntime::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    ++running_;
  }
  try {
    std::thread([this, task = std::move(task)]() mutable {
      task();
      task = nullptr;  // release captures before announcing completion
      std::lock_guard lock(mu_);
      if (--running_ == 0) idle_.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    // The thread never ran: take back its count, or wait_idle() would wait for it forever.
    std::lock_guard lock(mu_);
    if (--running_ == 0) idle_.notify_all();
    return fail(std::string("no thread could be started for the task: ") + e.what());
  }
  return {};
}

void TaskRuntime::wait_idle() {
  std::unique_lock lock(mu_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace lark
