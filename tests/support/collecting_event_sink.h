// An event sink that keeps every event in memory, in emission order.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "command/event_sink.h"

namespace lark {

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
