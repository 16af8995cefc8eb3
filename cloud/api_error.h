// Refusals of the cloud API: an HTTP status and the `detail` of the answer body.
//
// `detail` is either a Chinese sentence that the client shows as it stands, or, for invalid
// requests (422), a list of {loc, msg, type} entries naming the offending fields. Operations return
// Outcome<T>: the value, or the refusal to send back.
#pragma once

#include <string>

#include "base/expected.h"
#include "base/json.h"

namespace lark::cloud {

struct ApiError {
  int status = 500;
  json detail;
};

// A refusal whose detail is one sentence.
ApiError refuse(int status, std::string text);

// A 422 refusal naming one field, e.g. invalid_field({"body", "email"}, "请填写邮箱", "missing").
ApiError invalid_field(json loc, std::string msg, std::string type = "value_error");

// The body every refusal is answered with: {"detail": …}.
json error_body(const ApiError& error);

template <class T>
using Outcome = Expected<T, ApiError>;

}  // namespace lark::cloud
