// The AI streaming command: posts one chat request and relays the answer as it arrives, one
// "ai://delta" event per text fragment and "ai://done" at the end of the body.
//
// Each call owns its client and buffers and holds no lock, so any number of streams and other
// commands run side by side on their own task threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "command/command.h"

namespace lark {

// Turns the bytes of an event stream, in chunks of any size, into "ai://delta" events: each line
// is emitted as soon as its line feed arrives. Lines are cut at the byte 0x0A and then decoded as
// UTF-8; since that byte never occurs inside a character, this equals decoding the whole stream
// first. Only the bytes of the unfinished line are kept between chunks.
class AiStreamDecoder {
 public:
  AiStreamDecoder(std::string provider, EventSink& events) : provider_(std::move(provider)), events_(events) {}
  void feed(std::string_view bytes);

 private:
  void line(std::string_view bytes);

  std::string provider_;
  EventSink& events_;
  std::string pending_;
};

struct AiStreamRequest {
  std::string provider;
  std::string endpoint;
  std::string model;
  std::string api_key;
  std::string system_prompt;
  std::string user_prompt;
  std::uint32_t max_tokens = 0;
  double temperature = 0;
};

// How long one stream may run, from the connection until the end of the body.
inline constexpr std::chrono::seconds kAiStreamLimit{300};

// Streams one answer into `events` within `limit`. Fails with "请求失败: " + the client's text
// when no response arrives, "HTTP {code} {reason}: {first 400 bytes of the body}" for a status
// outside 2xx, or the client's text when the body breaks off (no "ai://done" then).
Status stream_ai_answer(const AiStreamRequest& request, std::chrono::milliseconds limit, EventSink& events);

Result<json> cmd_call_ai_stream(const Args& args, CommandContext& ctx);

}  // namespace lark
