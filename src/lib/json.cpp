#include "lib/json.h"

namespace lark {

std::string to_text(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

json parse_json(std::string_view text) {
  return json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

}  // namespace lark

namespace lark {

std::string utf8_lossy(const std::string& text) {
  // The serialiser already knows how to replace invalid sequences; reuse it.
  return parse_json(to_text(json(text))).get<std::string>();
}

}  // namespace lark
