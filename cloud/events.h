// Usage events sent by the client in batches.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

#include "cloud/accounts.h"
#include "cloud/api_error.h"
#include "cloud/service.h"

namespace lark::cloud {

// At most this many events in one batch; a longer queue is sent in several.
inline constexpr std::size_t kMaxBatchEvents = 1000;
// At most this many events per account in any 60 seconds.
inline constexpr std::size_t kEventsPerMinute = 10000;

// How many events each account sent in the last minute. Thread-safe.
class EventPace {
 public:
  using Clock = std::chrono::steady_clock;
  // Counts `count` events for the user and returns true, or returns false (counting nothing) when
  // they would take the account past kEventsPerMinute within the last 60 seconds.
  bool take(const std::string& user_id, std::size_t count, Clock::time_point now = Clock::now());

 private:
  struct Sent {
    Clock::time_point at;
    std::size_t count;
  };
  std::mutex mutex_;
  std::unordered_map<std::string, std::deque<Sent>> sent_;
  Clock::time_point last_sweep_{};
};

// POST /events/batch {events: [...]}: stores the user's events (each an object, kept as sent) and
// answers {accepted: N}; `event` (text) and `at` (integer milliseconds) are indexed when present.
// 422 for more than kMaxBatchEvents entries or an entry that is not an object; 429 when the
// account sent too many events within the last minute.
Outcome<json> store_events(const Service& service, const User& user, const std::string& body_text);

}  // namespace lark::cloud
