// EventSink: where commands emit named events with JSON payloads ("ai://delta", "ai://done").
//
// The window forwards them to the page, the command line prints them and tests collect them.
// emit() may be called from any thread, concurrently; implementations serialise delivery so that
// the events of one emitter arrive in the order they were emitted.
#pragma once

#include <string_view>

#include "base/json.h"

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

}  // namespace lark
