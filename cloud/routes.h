// The HTTP routes of the API under "/api/v1/", JSON in and out.
//
// Every answer is JSON; every refusal carries `detail`. All routes but register, login and plans
// require "Authorization: Bearer <token>" and answer 401 without a valid one. Handlers run on the
// server's worker threads; Service is shared read-only (the database hands out connections).
#pragma once

#include <cstddef>
#include <string_view>

#include "cloud/service.h"

namespace httplib {
class Server;
}

namespace lark::cloud {

// Largest request body accepted; larger ones are refused with 413.
inline constexpr std::size_t kMaxBodyBytes = 1 << 20;
// The telemetry batch is the exception: a client that was offline for long sends its whole queue
// in one request, and refusing it would keep that queue from ever emptying.
inline constexpr std::size_t kMaxBatchBodyBytes = 64 << 20;
inline constexpr std::string_view kBatchPath = "/api/v1/events/batch";

void install_routes(httplib::Server& server, const Service& service);

}  // namespace lark::cloud
