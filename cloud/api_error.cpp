/*
 * Builds API refusals: a one-sentence detail with any status, a 422 list holding one field entry,
 * and the {detail} answer body.
 */
#include "cloud/api_error.h"

namespace lark::cloud {

ApiError refuse(int status, std::string text) { return ApiError{status, json(std::move(text))}; }

ApiError invalid_field(json loc, std::string msg, std::string type) {
  json entry = {{"loc", std::move(loc)}, {"msg", std::move(msg)}, {"type", std::move(type)}};
  return ApiError{422, json::array({std::move(entry)})};
}

json error_body(const ApiError& error) { return json{{"detail", error.detail}}; }

}  // namespace lark::cloud
