// A fixed set of threads running jobs in arrival order, with a bounded queue: when it is full a
// job is refused at once, so that a flood is answered "busy" instead of piling up.
//
// submit() may be called from any thread. stop() lets the running jobs finish and calls the queued
// ones with `cancelled` set, so that each can still answer (briefly) before the threads end.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace lark::cloud {

class WorkerPool {
 public:
  WorkerPool(std::size_t threads, std::size_t max_queued);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues the job; false (and the job not run) when the queue is full or the pool is stopping.
  using Job = std::function<void(bool cancelled)>;
  [[nodiscard]] bool submit(Job job);
  void stop();

 private:
  void work();

  std::size_t max_queued_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace lark::cloud
