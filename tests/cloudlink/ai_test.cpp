// Request parts and stream lines of the two AI endpoint families.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "cloudlink/ai.h"
#include "base/json.h"

namespace lark::ai {
namespace {

// The rows show that is_anthropic is true for "anthropic" and "claude" in any mix of ASCII upper
// and lower case. Leading or trailing blanks, a suffix, the empty name and a full-width letter
// make it false.
TEST(AiFamily, AnthropicOnlyForTheTwoNamesInAnyAsciiCase) {
  const std::vector<std::pair<std::string, bool>> rows = {
      {"anthropic", true}, {"ANTHROPIC", true}, {"Claude", true},     {"cLaUdE", true},
      {" claude", false},  {"claude-3", false}, {"claude ", false},   {"", false},
      {"openai", false},   {"CLAUDＥ", false},
  };
  for (const auto& [name, expected] : rows) EXPECT_EQ(is_anthropic(name), expected) << name;
}

// One build_request input (provider, system prompt, temperature and max_tokens) together with the
// exact compact JSON body it must produce.
struct BodyRow {
  std::string provider, system;
  double temperature;
  std::uint32_t max_tokens;
  std::string body;
};

// A zero max_tokens becomes 4096, and a temperature of zero or negative zero becomes 0.75. A NaN
// temperature is written as null. Anthropic-family providers always carry a "system" key, even
// when it is empty. Other providers, including an empty provider name, add a leading system
// message only when the prompt has non-white-space text, and they keep that text untrimmed.
TEST(AiBuildRequest, BodiesAreCompactWithKeysAscending) {
  // The expected body for a non-Anthropic call with no usable system prompt and the default
  // temperature and token limit.
  const std::string plain =
      R"({"max_tokens":4096,"messages":[{"content":"hi","role":"user"}],"model":"m","stream":true,"temperature":0.75})";
  const std::vector<BodyRow> rows = {
      {"Anthropic", "", 0, 0,
       R"({"max_tokens":4096,"messages":[{"content":"hi","role":"user"}],"model":"m","stream":true,"system":"","temperature":0.75})"},
      {"claude", " 你是编辑 ", 0, 0,
       R"({"max_tokens":4096,"messages":[{"content":"hi","role":"user"}],"model":"m","stream":true,"system":" 你是编辑 ","temperature":0.75})"},
      {"openai", "", 0, 0, plain},
      {"openai", "  ", 0, 0, plain},
      {"openai", "\u3000\n", 0, 0, plain},  // ideographic space is white space too
      {"openai", " 你是编辑 ", 0, 0,
       R"({"max_tokens":4096,"messages":[{"content":" 你是编辑 ","role":"system"},{"content":"hi","role":"user"}],"model":"m","stream":true,"temperature":0.75})"},
      {"openai", "", 0.3, 800,
       R"({"max_tokens":800,"messages":[{"content":"hi","role":"user"}],"model":"m","stream":true,"temperature":0.3})"},
      {"openai", "", -0.0, 0, plain},
      {"openai", "", std::numeric_limits<double>::quiet_NaN(), 0,
       R"({"max_tokens":4096,"messages":[{"content":"hi","role":"user"}],"model":"m","stream":true,"temperature":null})"},
      {"", "", 1.5, 4294967295u,
       R"({"max_tokens":4294967295,"messages":[{"content":"hi","role":"user"}],"model":"m","stream":true,"temperature":1.5})"},
  };
  // Every call uses model "m", key "k" and prompt "hi". Provider and system prompt are printed on
  // failure so the failing row can be found.
  for (const auto& r : rows) {
    RequestParts parts = build_request(r.provider, "m", "k", r.system, r.temperature, "hi", r.max_tokens);
    EXPECT_EQ(parts.body, r.body) << r.provider << " [" << r.system << "]";
  }
}

// Non-ASCII text and emoji pass through unescaped, in the model name as well as the prompt. Only
// the quote, the backslash and control characters such as tab and newline get JSON escapes.
TEST(AiBuildRequest, PromptsWithQuotesEmojiAndControlCharacters) {
  RequestParts parts = build_request("openai", "模型", "k", "", 0, "“引号”\"\\ 😀\t\n", 0);
  EXPECT_EQ(parts.body,
            R"({"max_tokens":4096,"messages":[{"content":"“引号”\"\\ 😀\t\n","role":"user"}],"model":"模型","stream":true,"temperature":0.75})");
}

// Header order is checked, not just presence. The Anthropic family sends x-api-key, a fixed
// anthropic-version and then content-type. Others send a Bearer authorization header and then
// content-type.
TEST(AiBuildRequest, HeadersInOrder) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(build_request("ANTHROPIC", "m", "sk-1", "", 0, "hi", 0).headers,
            (Headers{{"x-api-key", "sk-1"}, {"anthropic-version", "2023-06-01"}, {"content-type", "application/json"}}));
  EXPECT_EQ(build_request("openai", "m", "sk-1", "", 0, "hi", 0).headers,
            (Headers{{"authorization", "Bearer sk-1"}, {"content-type", "application/json"}}));
  // An empty key is not refused: the authorization value is "Bearer " with nothing after it.
  EXPECT_EQ(build_request("openai", "m", "", "", 0, "hi", 0).headers.front().second, "Bearer ");
}

// Pairs a raw SSE line and a provider with the text fragment it should yield. nullopt means the
// line yields nothing.
TEST(AiParseSseLine, LinesAndFragments) {
  struct Row {
    std::string line, provider;
    std::optional<std::string> fragment;
  };
  // Reused to show that a trailing carriage return is ignored and that the same line yields
  // nothing under the claude provider.
  const std::string openai_hello = R"(data: {"choices":[{"delta":{"content":"你好"}}]})";
  // Only lines beginning exactly with lowercase "data:" count, and the payload after it may be
  // padded with blanks, including ideographic spaces. [DONE], blank payloads, comments, event
  // lines and invalid or non-object JSON yield nothing. The OpenAI shape reads
  // choices[0].delta.content, falls back to message.content when the delta content is null, and
  // also accepts choices as an object keyed "0". A non-string content yields nothing, but an empty
  // string is a fragment. The Anthropic shape reads delta.text.
  const std::vector<Row> rows = {
      {"data: [DONE]", "openai", std::nullopt},
      {"data: [DONE]", "claude", std::nullopt},
      {"data:", "openai", std::nullopt},
      {"data:   \t", "claude", std::nullopt},
      {"data", "openai", std::nullopt},
      {": keep-alive", "openai", std::nullopt},
      {"event: message_start", "claude", std::nullopt},
      {"Data: {}", "openai", std::nullopt},
      {" data: {\"delta\":{\"text\":\"x\"}}", "claude", std::nullopt},
      {"data: not json", "openai", std::nullopt},
      {openai_hello, "openai", "你好"},
      {openai_hello + "\r", "openai", "你好"},
      {openai_hello, "claude", std::nullopt},
      {R"(data: {"choices":[{"delta":{"role":"assistant"}}]})", "openai", std::nullopt},
      {R"(data: {"choices":[{"delta":{"content":""}}]})", "openai", ""},
      {R"(data: {"choices":[{"message":{"content":"整段"}}]})", "openai", "整段"},
      {R"(data: {"choices":[{"delta":{"content":null},"message":{"content":"后备"}}]})", "", "后备"},
      {R"(data: {"choices":[]})", "openai", std::nullopt},
      {R"(data: {"choices":{"0":{"delta":{"content":"键"}}}})", "openai", "键"},
      {R"(data: {"choices":[{"delta":{"content":7}}]})", "openai", std::nullopt},
      {R"(data: {"type":"content_block_delta","delta":{"type":"text_delta","text":"Hi"}})", "claude", "Hi"},
      {R"(data: {"delta":{"stop_reason":"end_turn"}})", "claude", std::nullopt},
      {R"(data:{"delta":{"text":"x"}})", "claude", "x"},
      {R"(data: {"delta":{"text":"😀，"}})", "Anthropic", "😀，"},
      {"data: [1,2]", "openai", std::nullopt},
      {"data:\u3000{\"delta\":{\"text\":\"全角空格\"}}\u3000", "claude", "全角空格"},
  };
  for (const auto& r : rows) EXPECT_EQ(parse_sse_line(r.line, r.provider), r.fragment) << r.line << " / " << r.provider;
}

}  // namespace
}  // namespace lark::ai
