// Reading request bodies and query parameters.
//
// A Checker reads the members of one JSON object and collects every problem as a 422 entry
// ({loc, msg, type}, loc being e.g. ["body", "email"]), so that one answer names all of them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/api_error.h"
#include "base/json.h"

namespace lark::cloud {

// The body as a JSON object: 400 when it is not JSON, 422 when it is JSON but not an object.
Outcome<json> parse_object_body(const std::string& text);

class Checker {
 public:
  explicit Checker(const json& object, std::string where = "body");

  // A required text member. Absent or null records `missing`; another type records `wrong_type`.
  std::optional<std::string> text(const char* key, const char* missing, const char* wrong_type);
  // An optional text member: nullopt when absent or null.
  std::optional<std::string> optional_text(const char* key, const char* wrong_type);
  // A required array member.
  const json* array(const char* key, const char* missing, const char* wrong_type);
  // An optional integer member (a JSON number without fraction): nullopt when absent or null.
  std::optional<std::int64_t> optional_integer(const char* key, const char* wrong_type);

  // Records a problem with a member, or with an entry of it (`index` >= 0).
  void add(const char* key, std::string msg, std::string type, int index = -1);
  bool ok() const { return issues_.empty(); }
  ApiError error() const { return ApiError{422, issues_}; }

 private:
  const json& object_;
  std::string where_;
  json issues_ = json::array();
};

// Text with ASCII white space and U+3000 (ideographic space) removed at both ends.
std::string trim(std::string_view text);
// Number of Unicode code points in valid UTF-8 text.
std::size_t code_points(std::string_view text);
// True when the text holds a C0 control character or DEL.
bool has_control_chars(std::string_view text);

}  // namespace lark::cloud
