// Session tokens: 256 random bits handed to the client once, kept only as their SHA-256 hash,
// valid for kSessionSeconds.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/accounts.h"
#include "cloud/api_error.h"

namespace lark::cloud {

inline constexpr std::int64_t kSessionSeconds = 30 * 24 * 3600;

struct NewSession {
  std::string token;
  std::int64_t expires_at = 0;  // Unix seconds
};

NewSession create_session(Connection& conn, const std::string& user_id);

// The user of an "Authorization: Bearer <token>" header, or 401 with the reason: no header, not a
// bearer token, an unknown token, an expired token (which is then deleted).
Outcome<User> authenticate(Connection& conn, std::string_view authorization);
// The same, and the day's quota of the user in the same query (one round trip to the database).
Outcome<User> authenticate(Connection& conn, std::string_view authorization, const PlanBook& plans, Quota& quota);

// The 401 to give from a request head alone, without writing to the database: no header, not a
// bearer token, or a token never issued (or revoked). nullopt for a token that exists, expired or
// not: the route itself then answers, and forgets an expired one.
std::optional<ApiError> head_token_refusal(Connection& conn, std::string_view authorization);

// Ends the session of that header's token; false when there was none.
bool revoke_session(Connection& conn, std::string_view authorization);

}  // namespace lark::cloud
