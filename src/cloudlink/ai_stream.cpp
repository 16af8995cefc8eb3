#include "cloudlink/ai_stream.h"

#include <limits>

#include "cloudlink/ai.h"
#include "cloudlink/http_client.h"
#include "base/utf8.h"

namespace lark {
namespace {

constexpr std::size_t kErrorBodyBytes = 400;

// A failed emission must not end the stream.
void emit_quietly(EventSink& events, std::string_view name, const json& payload) {
  // Any exception from the sink is swallowed, so a failing listener neither stops decoding nor
  // turns the answer into an error.
  try {
    events.emit(name, payload);
  } catch (...) {
  }
}

// At most `limit` bytes of `text`, cut before a character that would not fit whole.
std::string cut_on_character(std::string text, std::size_t limit) {
  if (text.size() <= limit) return text;
  std::size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

}  // namespace

void AiStreamDecoder::feed(std::string_view bytes) {
  std::size_t start = 0;
  for (std::size_t nl; (nl = bytes.find('\n', start)) != std::string_view::npos; start = nl + 1) {
    // A line wholly inside this chunk is parsed in place; only a line begun in an earlier chunk is
    // assembled in pending_.
    if (pending_.empty()) {
      line(bytes.substr(start, nl - start));
    } else {
      pending_.append(bytes.substr(start, nl - start));
      line(pending_);
      pending_.clear();
    }
  }
  // The tail after the last line feed, possibly empty, waits for the next chunk.
  pending_.append(bytes.substr(start));
}

void AiStreamDecoder::line(std::string_view bytes) {
  std::optional<std::string> fragment;
  if (is_valid_utf8(bytes)) fragment = ai::parse_sse_line(bytes, provider_);
  else fragment = ai::parse_sse_line(decode_utf8_lossy(bytes), provider_);
  if (fragment) emit_quietly(events_, "ai://delta", json(std::move(*fragment)));
}

Status stream_ai_answer(const AiStreamRequest& r, std::chrono::milliseconds limit, EventSink& events) {
  HttpClientOptions options;
  options.total_timeout = limit;
  auto client = make_http_client(options);
  if (!client) return client.take_error();

  ai::RequestParts parts = ai::build_request(r.provider, r.model, r.api_key, r.system_prompt, r.temperature,
                                             r.user_prompt, r.max_tokens);
  HttpRequest request{"POST", r.endpoint, std::move(parts.headers), std::move(parts.body)};

  AiStreamDecoder decoder(r.provider, events);
  bool streaming = false;
  std::string error_body;  // enough of a failure body to cut 400 bytes of text from
  HttpResponseSink sink{
      [&](int status) { streaming = status >= 200 && status <= 299; },
      [&](std::string_view chunk) {
        if (streaming) {
          decoder.feed(chunk);
        } else if (error_body.size() < kErrorBodyBytes + 4) {
          error_body.append(chunk.substr(0, kErrorBodyBytes + 4 - error_body.size()));
        }
      }};
  HttpOutcome outcome = (*client)->send(request, sink);

  if (!outcome.status) return fail("请求失败: " + outcome.error->text);
  const int status = *outcome.status;
  if (!streaming) {
    // An unreadable body counts as empty; a character cut by the 404-byte window decodes to
    // U+FFFD but lies past the 400 bytes kept.
    std::string text = outcome.error ? std::string() : cut_on_character(decode_utf8_lossy(error_body), kErrorBodyBytes);
    std::string_view reason = http_reason_phrase(status);
    return fail("HTTP " + std::to_string(status) + " " +
                (reason.empty() ? std::string("<unknown status code>") : std::string(reason)) + ": " + text);
  }
  if (outcome.error) return fail(outcome.error->text);
  // Whatever is left unfinished in the line buffer is dropped unparsed.
  emit_quietly(events, "ai://done", nullptr);
  return {};
}

Result<json> cmd_call_ai_stream(const Args& args, CommandContext& ctx) {
  AiStreamRequest r;
  r.provider = args.str("provider");
  r.endpoint = args.str("endpoint");
  r.model = args.str("model");
  r.api_key = args.str("apiKey");
  r.system_prompt = args.opt_str("systemPrompt").value_or("");
  r.user_prompt = args.str("userPrompt");
  const std::uint64_t max_tokens = args.opt_uint("maxTokens").value_or(0);
  // Values above the 32-bit range are refused rather than truncated by the cast below.
  if (max_tokens > std::numeric_limits<std::uint32_t>::max()) {
    return fail("invalid args `maxTokens` for command `call_ai_stream`: invalid value: integer `" +
                std::to_string(max_tokens) + "`, expected u32");
  }
  r.max_tokens = static_cast<std::uint32_t>(max_tokens);
  r.temperature = args.opt_number("temperature").value_or(0.0);
  Status streamed = stream_ai_answer(r, kAiStreamLimit, ctx.events);
  if (!streamed) return streamed.take_error();
  return json(nullptr);
}

}  // namespace lark
