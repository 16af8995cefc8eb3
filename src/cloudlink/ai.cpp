/*
 * Builds streamed chat requests and reads their event-stream lines for two endpoint families,
 * chosen by is_anthropic from the provider name. build_request lays out the JSON body and headers
 * for the family, and parse_sse_line takes the text fragment from one "data:" line by following a
 * fixed path of keys for that family.
 */
#include "cloudlink/ai.h"

#include "base/json.h"
#include "base/utf8.h"

namespace lark::ai {
namespace {

// Only a is folded to lower case, so b must already be lower case: "Claude" matches "claude", but
// "claude" would not match "Claude".
bool equals_ascii_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// The string at the JSON pointer made of `tokens` (a token "0" indexes an array or names an
// object member); null when absent or not a string.
const json* string_at(const json& root, std::initializer_list<std::string_view> tokens) {
  const json* v = &root;
  for (std::string_view key : tokens) {
    // A "0" indexes only an array; on an object it falls through and is looked up as a member
    // name.
    if (key == "0" && v->is_array()) {
      if (v->empty()) return nullptr;
      v = &(*v)[0];
      continue;
    }
    if (!v->is_object()) return nullptr;
    auto it = v->find(key);
    if (it == v->end()) return nullptr;
    v = &*it;
  }
  return v->is_string() ? v : nullptr;
}

}  // namespace

bool is_anthropic(std::string_view provider) {
  return equals_ascii_folded(provider, "anthropic") || equals_ascii_folded(provider, "claude");
}

RequestParts build_request(std::string_view provider, std::string_view model, std::string_view api_key,
                           std::string_view system_prompt, double temperature, std::string_view user_prompt,
                           std::uint32_t max_tokens) {
  if (max_tokens == 0) max_tokens = 4096;
  if (temperature == 0.0) temperature = 0.75;  // negative zero compares equal too

  json messages = json::array();
  json body = {{"max_tokens", max_tokens}, {"model", model}, {"stream", true}, {"temperature", temperature}};
  RequestParts parts;
  // The Anthropic-style family gets the system prompt as a top-level "system" field, even when
  // empty, and the key in x-api-key; the other family gets a system message only when the prompt
  // has non-white-space text, and a Bearer authorization header.
  if (is_anthropic(provider)) {
    body["system"] = system_prompt;
    parts.headers = {{"x-api-key", std::string(api_key)},
                     {"anthropic-version", "2023-06-01"},
                     {"content-type", "application/json"}};
  } else {
    if (!trim_unicode_space(system_prompt).empty())
      messages.push_back({{"content", system_prompt}, {"role", "system"}});
    parts.headers = {{"authorization", "Bearer " + std::string(api_key)}, {"content-type", "application/json"}};
  }
  messages.push_back({{"content", user_prompt}, {"role", "user"}});
  body["messages"] = std::move(messages);
  parts.body = to_text(body);  // a temperature that is not finite is written as null
  return parts;
}

std::optional<std::string> parse_sse_line(std::string_view line, std::string_view provider) {
  if (line.size() < 5 || line.substr(0, 5) != "data:") return std::nullopt;
  // Trimming lets both "data: {...}" and "data:{...}" parse; the payload must be a complete JSON
  // value on this single line.
  std::string_view payload = trim_unicode_space(line.substr(5));
  if (payload.empty() || payload == "[DONE]") return std::nullopt;
  json value = parse_json(payload);
  if (value.is_discarded()) return std::nullopt;
  const json* text = is_anthropic(provider)
                         ? string_at(value, {"delta", "text"})
                         : string_at(value, {"choices", "0", "delta", "content"});
  // When an OpenAI-compatible chunk has no string at choices[0].delta.content,
  // choices[0].message.content is tried instead.
  if (text == nullptr && !is_anthropic(provider)) text = string_at(value, {"choices", "0", "message", "content"});
  if (text == nullptr) return std::nullopt;
  return text->get<std::string>();
}

}  // namespace lark::ai
