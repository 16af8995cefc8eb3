/*
 * Issues, checks and revokes session tokens; the sessions table stores only a SHA-256 hash of each
 * token. create_session stores the hash of a fresh random token and returns the token itself.
 * authenticate and head_token_refusal both take the token from a Bearer header and look up its
 * hash. find_user joins the session to its user, can add the day's AI grants, pushes and
 * subscriptions to the quota in the same query, and deletes an expired session when it is
 * presented. revoke_session deletes by hash.
 */
#include "cloud/sessions.h"

#include "cloud/calendar.h"
#include "cloud/password.h"

namespace lark::cloud {
namespace {

// The token of a "Bearer <token>" header (scheme in any case), or empty.
std::string_view bearer_token(std::string_view authorization) {
  // The space belongs to the scheme, so "Bearer" alone, or a tab instead of the space, gives no
  // token. Letters are folded to lower case one by one, so "BEARER x" matches.
  constexpr std::string_view kScheme = "bearer ";
  if (authorization.size() < kScheme.size()) return {};
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    char c = authorization[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kScheme[i]) return {};
  }
  // Spaces around the token are trimmed; a token of only spaces becomes empty and is treated as
  // malformed.
  std::string_view token = authorization.substr(kScheme.size());
  while (!token.empty() && token.front() == ' ') token.remove_prefix(1);
  while (!token.empty() && token.back() == ' ') token.remove_suffix(1);
  return token;
}

ApiError unauthorized(std::string text) { return refuse(401, std::move(text)); }

}  // namespace

NewSession create_session(Connection& conn, const std::string& user_id) {
  // Only the hash is written, so the plain token exists solely in this return value.
  NewSession s{random_token(32), unix_now() + kSessionSeconds};
  conn.query("INSERT INTO sessions (token_hash, user_id, created_at, expires_at) VALUES (?1, ?2, ?3, ?4)")
      .bind(1, sha256_hex(s.token))
      .bind(2, user_id)
      .bind(3, unix_now())
      .bind(4, s.expires_at)
      .run();
  return s;
}

namespace {

// The session's user, and with `plans` the day's quota too.
Outcome<User> find_user(Connection& conn, std::string_view authorization, const PlanBook* plans, Quota* quota) {
  if (authorization.empty()) return unauthorized("请先登录");
  std::string_view token = bearer_token(authorization);
  if (token.empty()) return unauthorized("登录凭据格式不正确，请重新登录");
  std::string hash = sha256_hex(token);
  User user;
  std::int64_t expires_at = 0;
  {
    // The query is chosen by whether plans was given. Columns 7 to 9 count today's grants and
    // pushes and all subscriptions, with ?2 set to china_day of the current time.
    auto st = conn.query(
        plans ? "SELECT u.id, u.email, u.nickname, u.plan_code, u.created_at, u.ai_bonus, s.expires_at,"
                " (SELECT COUNT(*) FROM ai_grants WHERE user_id = u.id AND day = ?2),"
                " (SELECT COUNT(*) FROM pushes WHERE user_id = u.id AND day = ?2),"
                " (SELECT COUNT(*) FROM subscriptions WHERE user_id = u.id)"
                " FROM sessions s JOIN users u ON u.id = s.user_id WHERE s.token_hash = ?1"
              : "SELECT u.id, u.email, u.nickname, u.plan_code, u.created_at, u.ai_bonus, s.expires_at"
                " FROM sessions s JOIN users u ON u.id = s.user_id WHERE s.token_hash = ?1");
    st.bind(1, hash);
    if (plans) st.bind(2, china_day(unix_now()));
    // No matching hash means the token was never issued, was revoked or was already deleted.
    if (!st.step()) return unauthorized("登录已失效，请重新登录");
    user = User{st.text(0), st.text(1), st.text(2), st.text(3), st.text(4), st.integer(5)};
    expires_at = st.integer(6);
    if (plans) *quota = quota_with(*plans, user, st.integer(7), st.integer(8), st.integer(9));
  }
  // Expiry is checked after the row is read, so an expired token is deleted and gets its own
  // message, and a later use reads as unknown.
  if (expires_at <= unix_now()) {
    conn.query("DELETE FROM sessions WHERE token_hash = ?1").bind(1, hash).run();
    return unauthorized("登录已过期，请重新登录");
  }
  return user;
}

}  // namespace

Outcome<User> authenticate(Connection& conn, std::string_view authorization) {
  return find_user(conn, authorization, nullptr, nullptr);
}

Outcome<User> authenticate(Connection& conn, std::string_view authorization, const PlanBook& plans, Quota& quota) {
  return find_user(conn, authorization, &plans, &quota);
}

// Only checks that the hash exists, not its expiry, and writes nothing. An expired token passes
// here and is refused and deleted by the route's authenticate.
std::optional<ApiError> head_token_refusal(Connection& conn, std::string_view authorization) {
  if (authorization.empty()) return unauthorized("请先登录");
  std::string_view token = bearer_token(authorization);
  if (token.empty()) return unauthorized("登录凭据格式不正确，请重新登录");
  auto st = conn.query("SELECT 1 FROM sessions WHERE token_hash = ?1");
  st.bind(1, sha256_hex(token));
  if (!st.step()) return unauthorized("登录已失效，请重新登录");
  return std::nullopt;
}

bool revoke_session(Connection& conn, std::string_view authorization) {
  std::string_view token = bearer_token(authorization);
  if (token.empty()) return false;
  conn.query("DELETE FROM sessions WHERE token_hash = ?1").bind(1, sha256_hex(token)).run();
  // changes() reports the rows of the most recent statement on this connection, so it must be read
  // right after the DELETE.
  return conn.changes() > 0;
}

}  // namespace lark::cloud
