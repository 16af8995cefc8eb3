// EventSink: where commands emit named events with JSON payloads ("ai://delta", "ai://done").
//
// The window forwards them to the page, the command line prints them and tests collect them.
// emit() may be called from any thread, concurrently; implementations serialise delivery so that
// the events of one emitter arrive in the order they were emitted.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json.h"

namespace lark {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view event, const json& payload) = 0;
};

// Drops every event.
class NullEventSink final : public EventSink {
 public:
  void emit(std::string_view, const json&) override {}
};

// Keeps every event in memory, in emission order; for tests and benchmarks.
class CollectingEventSink final : public EventSink {
 public:
  void emit(std::string_view event, const json& payload) override {
    std::lock_guard lock(mu_);
    events_.emplace_back(std::string(event), payload);
  }
  std::vector<std::pair<std::string, json>> events() const {
    std::lock_guard lock(mu_);
    return events_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, json>> events_;
};

}  // namespace lark
