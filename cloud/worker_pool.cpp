/*
 * Each thread started by the constructor loops in work(), taking jobs from the shared deque under
 * mutex_ and running them outside the lock. submit() appends a job and wakes one thread. stop()
 * sets stopping_, wakes every thread and joins them all. The destructor calls stop(), so
 * destroying the pool waits for the queue to drain.
 */
#include "cloud/worker_pool.h"

namespace lark::cloud {

WorkerPool::WorkerPool(std::size_t threads, std::size_t max_queued) : max_queued_(max_queued) {
  for (std::size_t i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() { stop(); }

bool WorkerPool::submit(Job job) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ || jobs_.size() >= max_queued_) return false;
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
  return true;
}

void WorkerPool::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  // The joinable check lets stop() run twice, explicitly and again from the destructor, without
  // joining a thread a second time.
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

void WorkerPool::work() {
  for (;;) {
    Job job;
    bool cancelled = false;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      // The wait returns only when stopping_ is set or the queue is non-empty, so an empty queue
      // here means the pool is stopping. Jobs still queued are taken before the thread ends.
      if (jobs_.empty()) return;  // stopping, and nothing left to run
      job = std::move(jobs_.front());
      jobs_.pop_front();
      // Read under the lock, so any job taken after stop() began is handed cancelled = true.
      cancelled = stopping_;
    }
    // The job runs without the lock, so other workers and submit() are not blocked while it runs.
    job(cancelled);
  }
}

}  // namespace lark::cloud
