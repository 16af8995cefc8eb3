// Feeds arbitrary bytes as an event-stream body, whole and cut into pieces, and checks what must
// hold whatever the input: the same events wherever the body is cut, every fragment valid UTF-8,
// and lossy decoding and trimming that are stable.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "cloudlink/ai.h"
#include "cloudlink/ai_stream.h"
#include "base/utf8.h"
#include "support/collecting_event_sink.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

lark::json run(std::string_view provider, std::string_view body, std::size_t piece) {
  lark::CollectingEventSink sink;
  lark::AiStreamDecoder decoder(std::string(provider), sink);
  for (std::size_t at = 0; at < body.size(); at += piece) decoder.feed(body.substr(at, piece));
  lark::json events = lark::json::array();
  for (auto& [name, payload] : sink.events()) {
    check(name == "ai://delta" && payload.is_string());
    check(lark::is_valid_utf8(payload.get<std::string>()));
    events.push_back(payload);
  }
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  // The first byte picks the family and the piece size, the rest is the body.
  const std::string_view provider = data[0] & 1 ? "claude" : "openai";
  const std::size_t piece = 1 + (data[0] >> 1) % 17;
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);

  const lark::json whole = run(provider, body, body.size());
  check(run(provider, body, piece) == whole);

  const std::string decoded = lark::decode_utf8_lossy(body);
  check(lark::is_valid_utf8(decoded));
  check(lark::decode_utf8_lossy(decoded) == decoded);
  const std::string_view trimmed = lark::trim_unicode_space(body);
  check(trimmed.data() >= body.data() && trimmed.data() + trimmed.size() <= body.data() + body.size());
  check(lark::trim_unicode_space(trimmed) == trimmed);

  lark::ai::parse_sse_line(body, provider);
  return 0;
}
