// The monthly usage statement of a user.
#pragma once

#include <optional>
#include <string>

#include "cloud/accounts.h"
#include "cloud/api_error.h"
#include "cloud/service.h"

namespace lark::cloud {

// GET /usage[?month=YYYY-MM] (the current month by default): {month, plan, days: [{date, aiCalls,
// aiTokens, pushes}], totals: {aiCalls, aiTokens, pushes}}; days without activity are left out.
Outcome<json> usage_of(const Service& service, Connection& conn, const User& user,
                       const std::optional<std::string>& month);

}  // namespace lark::cloud
