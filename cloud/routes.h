// The HTTP routes of the API under "/api/v1/", JSON in and out.
//
// Every answer is JSON; every refusal carries `detail`. All routes but register, login and plans
// require "Authorization: Bearer <token>" and answer 401 without a valid one; when such a request
// announces a body, the token is checked from the head, before the body is read. Handlers run on
// the server's worker threads; Service is shared (the database hands out connections).
#pragma once

#include <string_view>

#include "cloud/http.h"
#include "cloud/service.h"

namespace lark::cloud {

inline constexpr std::string_view kBatchPath = "/api/v1/events/batch";

void install_routes(Router& router, const Service& service);

}  // namespace lark::cloud
