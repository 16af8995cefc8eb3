#include "cloudlink/system_proxy.h"

#include <cstdlib>
#include <optional>
#include <string>

#include "base/utf8.h"

namespace lark {
namespace {

// The variable's value when it is set (the empty text included) and valid UTF-8.
std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

std::optional<std::string> first_of(const char* upper, const char* lower) {
  if (auto v = env_text(upper)) return v;
  return env_text(lower);
}

}  // namespace

Result<json> cmd_detect_system_proxy(const Args&, CommandContext&) {
  std::optional<std::string> address = first_of("HTTP_PROXY", "http_proxy");
  if (!address) address = first_of("ALL_PROXY", "all_proxy");
  return json{{"address", address ? json(*address) : json(nullptr)},
              {"enabled", address.has_value()},
              {"os", "linux"}};
}

}  // namespace lark
