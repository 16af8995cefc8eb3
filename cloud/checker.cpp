/*
 * Turns a request body into a JSON object and reads its members through a Checker. The Checker
 * records each problem as a {loc, msg, type} entry instead of stopping at the first one, so a
 * caller reads every field, then checks ok() and answers error() once. Each reader returns nullopt
 * or nullptr after recording a problem, and the caller must not use the value then. The free
 * functions at the end prepare text fields: trimming blanks, counting code points and finding
 * control characters.
 */
#include "cloud/checker.h"

namespace lark::cloud {

Outcome<json> parse_object_body(const std::string& text) {
  json body = parse_json(text);
  // Text that is not JSON comes back as a discarded value rather than an exception, so it is
  // tested here and answered 400 before the object check.
  if (body.is_discarded()) return refuse(400, "请求体不是有效的 JSON");
  if (!body.is_object()) return invalid_field(json::array({"body"}), "请求体必须是 JSON 对象", "type_error");
  return body;
}

Checker::Checker(const json& object, std::string where) : object_(object), where_(std::move(where)) {}

void Checker::add(const char* key, std::string msg, std::string type, int index) {
  json loc = json::array({where_, key});
  // With key "tags", index 2 and where_ "body", loc becomes ["body", "tags", 2].
  if (index >= 0) loc.push_back(index);
  issues_.push_back({{"loc", std::move(loc)}, {"msg", std::move(msg)}, {"type", std::move(type)}});
}

std::optional<std::string> Checker::text(const char* key, const char* missing, const char* wrong_type) {
  auto it = object_.find(key);
  // Null counts as absent, so a client that sends null for a required member gets the `missing`
  // message, not the type error.
  if (it == object_.end() || it->is_null()) {
    add(key, missing, "missing");
    return std::nullopt;
  }
  if (!it->is_string()) {
    add(key, wrong_type, "type_error");
    return std::nullopt;
  }
  return it->get<std::string>();
}

std::optional<std::string> Checker::optional_text(const char* key, const char* wrong_type) {
  auto it = object_.find(key);
  if (it == object_.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    add(key, wrong_type, "type_error");
    return std::nullopt;
  }
  return it->get<std::string>();
}

const json* Checker::array(const char* key, const char* missing, const char* wrong_type) {
  auto it = object_.find(key);
  if (it == object_.end() || it->is_null()) {
    add(key, missing, "missing");
    return nullptr;
  }
  if (!it->is_array()) {
    add(key, wrong_type, "type_error");
    return nullptr;
  }
  return &*it;
}

std::optional<std::int64_t> Checker::optional_integer(const char* key, const char* wrong_type) {
  auto it = object_.find(key);
  if (it == object_.end() || it->is_null()) return std::nullopt;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  // A float such as 3.0 is taken as 3; 2.5 fails the equality test and falls through to a
  // type_error.
  if (it->is_number_float()) {
    double d = it->get<double>();
    // 1e15 keeps the value exact; larger numbers are not counts anyone sends.
    if (d == static_cast<double>(static_cast<std::int64_t>(d)) && d > -1e15 && d < 1e15)
      return static_cast<std::int64_t>(d);
  }
  add(key, wrong_type, "type_error");
  return std::nullopt;
}

std::string trim(std::string_view text) {
  auto is_space_at = [&](std::size_t i, bool from_end) -> std::size_t {
    // Returns the length of the blank that ends (from_end) or starts at i, or 0.
    static constexpr std::string_view kIdeographic = "\xE3\x80\x80";
    if (from_end) {
      // The range '\t' to '\r' covers tab, line feed, vertical tab, form feed and carriage return.
      if (i >= 1 && (text[i - 1] == ' ' || (text[i - 1] >= '\t' && text[i - 1] <= '\r'))) return 1;
      if (i >= 3 && text.substr(i - 3, 3) == kIdeographic) return 3;
    } else {
      if (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) return 1;
      // substr clamps at the end of the text, so fewer than three remaining bytes simply compare
      // unequal.
      if (text.substr(i, 3) == kIdeographic) return 3;
    }
    return 0;
  };
  // For "\xE3\x80\x80 ab\n", b advances by 3 and then 1, e steps back by 1, and the result is
  // "ab".
  std::size_t b = 0, e = text.size();
  while (b < e) {
    std::size_t n = is_space_at(b, false);
    if (n == 0) break;
    b += n;
  }
  while (e > b) {
    std::size_t n = is_space_at(e, true);
    if (n == 0) break;
    e -= n;
  }
  return std::string(text.substr(b, e - b));
}

std::size_t code_points(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

bool has_control_chars(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

}  // namespace lark::cloud
