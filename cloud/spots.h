// The spot feed as a user queries it: filters by domain, topic, a list of topics and the user's
// own subscriptions; highest score first; at most `limit` spots.
#pragma once

#include <map>
#include <string>

#include "cloud/accounts.h"
#include "cloud/api_error.h"
#include "cloud/service.h"

namespace lark::cloud {

inline constexpr int kDefaultSpotLimit = 30;
inline constexpr int kMaxSpotLimit = 100;

using QueryParams = std::multimap<std::string, std::string>;

// GET /spots?domain=&topic=&topics=a,b&mine=1&limit=N. Filters that are given all apply; `topics`
// and `mine` each keep spots sharing at least one topic with the list. 422 for a `limit` outside
// 1..100 or a `mine` other than 1/0/true/false.
Outcome<json> query_spots(const Service& service, Connection& conn, const User& user,
                          const QueryParams& params);

}  // namespace lark::cloud
