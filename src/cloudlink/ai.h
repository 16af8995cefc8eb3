// The two families of AI chat endpoints: Anthropic-style and OpenAI-compatible.
//
// Pure functions: which family a provider name belongs to, the body and headers of a streamed
// chat request, and the text fragment carried by one line of the answer's event stream. Safe on
// any thread; none of them fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lark::ai {

// True for "anthropic" and "claude" in any ASCII letter case; every other name, the empty one
// included, is OpenAI-compatible.
bool is_anthropic(std::string_view provider);

struct RequestParts {
  std::string body;                                          // compact JSON, keys ascending
  std::vector<std::pair<std::string, std::string>> headers;  // in sending order
};

// A max_tokens of 0 asks for 4096 and a temperature of exactly 0 for 0.75.
RequestParts build_request(std::string_view provider, std::string_view model, std::string_view api_key,
                           std::string_view system_prompt, double temperature, std::string_view user_prompt,
                           std::uint32_t max_tokens);

// The text fragment of one stream line (without its line feed), or nothing for lines that are
// not "data:" lines, carry "[DONE]", invalid JSON or no text. An empty text is a fragment.
std::optional<std::string> parse_sse_line(std::string_view line, std::string_view provider);

}  // namespace lark::ai
