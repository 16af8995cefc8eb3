/*
 * Handles account registration and login against the users table and builds the session body that
 * both answer with. Registration validates every field through a Checker, rejects an email key
 * already in use, hashes the password, and then, inside a transaction, locks the email key and any
 * invite code, checks both again, inserts the user and records the client address. Login opens a
 * brake attempt before looking up the user and always runs one password verification, then ends
 * the attempt as succeeded or failed. Both successes go through session_with_token.
 */
#include "cloud/accounts.h"

#include <optional>

#include "cloud/calendar.h"
#include "cloud/checker.h"
#include "cloud/login_brake.h"
#include "cloud/nickname.h"
#include "cloud/password.h"
#include "cloud/sessions.h"
#include "base/clock.h"
#include "base/uuid.h"

namespace lark::cloud {
namespace {

constexpr std::size_t kMinPassword = 8;
constexpr std::size_t kMaxPassword = 128;
constexpr std::size_t kMaxNickname = 16;
constexpr std::size_t kMaxEmail = 254;

// Column order fixes the indexes read below; the password hash, column 6, is copied out only when
// hash is non-null.
std::optional<User> user_by_email_key(Connection& conn, const std::string& key, std::string* hash) {
  auto st = conn.query(
      "SELECT id, email, nickname, plan_code, created_at, ai_bonus, password_hash FROM users"
      " WHERE email_key = ?1");
  st.bind(1, key);
  if (!st.step()) return std::nullopt;
  if (hash) *hash = st.text(6);
  return User{st.text(0), st.text(1), st.text(2), st.text(3), st.text(4), st.integer(5)};
}

// Creates the session first, then adds its token, type and expiry to the body that session_json
// builds.
json session_with_token(Connection& conn, const PlanBook& plans, const User& user) {
  NewSession s = create_session(conn, user.id);
  json body = session_json(conn, plans, user);
  body["token"] = s.token;
  body["tokenType"] = "bearer";
  body["expiresAt"] = rfc3339(s.expires_at);
  return body;
}

// A stored form to check unknown addresses against, so that they take as long as known ones.
const std::string& decoy_hash() {
  // A function-local static, so the hash is computed once, on first use.
  static const std::string hash = hash_password("decoy password that matches nothing");
  return hash;
}

}  // namespace

bool plausible_email(std::string_view email) {
  if (email.empty() || email.size() > kMaxEmail) return false;
  std::size_t at = std::string_view::npos;
  for (std::size_t i = 0; i < email.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(email[i]);
    if (c <= 0x20 || c == 0x7F) return false;
    if (c == '@') {
      if (at != std::string_view::npos) return false;
      at = i;
    }
  }
  if (at == std::string_view::npos || at == 0) return false;
  std::string_view host = email.substr(at + 1);
  for (std::size_t i = 1; i + 1 < host.size(); ++i)
    if (host[i] == '.') return true;
  return false;
}

json session_json(Connection& conn, const PlanBook& plans, const User& user) {
  return session_json(plans, user, quota_of(conn, plans, user));
}

json session_json(const PlanBook& plans, const User& user, const Quota& quota) {
  const Plan& plan = plans.plan_or_default(user.plan_code);
  return {{"user",
           {{"id", user.id},
            {"email", user.email},
            {"nickname", user.nickname},
            {"createdAt", user.created_at}}},
          {"plan", plan_json(plan, quota)}};
}

Outcome<json> register_account(const Service& service, const std::string& body_text,
                               const std::string& client_address) {
  auto body = parse_object_body(body_text);
  if (!body) return body.error();
  Checker check(*body);
  auto email = check.text("email", "请填写邮箱", "邮箱必须是文本");
  auto password = check.text("password", "请填写密码", "密码必须是文本");
  auto nickname = check.optional_text("nickname", "昵称必须是文本");
  auto invite_text = check.optional_text("invite_code", "邀请码必须是文本");

  std::string email_trimmed = email ? trim(*email) : "";
  if (email && !plausible_email(email_trimmed)) check.add("email", "请填写正确的邮箱", "value_error");
  if (password) {
    // Counted in code points, so eight Chinese characters meet the minimum.
    std::size_t n = code_points(*password);
    if (n < kMinPassword) check.add("password", "密码至少 8 位", "value_error");
    else if (n > kMaxPassword) check.add("password", "密码最多 128 位", "value_error");
  }
  std::string nick = nickname ? trim(*nickname) : "";
  // An empty or absent nickname still goes through both checks.
  if (code_points(nick) > kMaxNickname) check.add("nickname", "昵称最多 16 个字", "value_error");
  else if (auto problem = nickname_problem(nick)) check.add("nickname", *problem, "value_error");
  std::string invite_code = invite_text ? trim(*invite_text) : "";
  const InviteCode* invite = nullptr;
  if (!invite_code.empty()) {
    invite = service.plans.invite(invite_code);
    if (!invite) check.add("invite_code", "邀请码无效", "value_error");
  }
  // All field problems found so far go back together in one 422.
  if (!check.ok()) return check.error();

  // The trimmed text is stored as entered; its lower-cased form is the lookup key.
  std::string key = ascii_lower(email_trimmed);
  auto conn = service.db.acquire();
  // Answers a duplicate with 409 before the slow hash is paid.
  if (user_by_email_key(*conn, key, nullptr)) return refuse(409, "该邮箱已注册，请直接登录");

  std::string hash = hash_password(*password);
  User user{new_uuid_v4(), email_trimmed, nick, service.plans.default_plan().code, now_rfc3339(),
            invite ? invite->ai_bonus : 0};
  {
    Transaction tx(*conn);
    // Checked again under the lock: another registration may have won meanwhile, and the uses of
    // an invite are counted one registration at a time.
    conn->lock("email:" + key);
    if (invite) conn->lock("invite:" + invite->code);
    if (user_by_email_key(*conn, key, nullptr)) return refuse(409, "该邮箱已注册，请直接登录");
    // A negative max_uses means unlimited; with max_uses 3 and three users already carrying the
    // code, the fourth registration is refused.
    if (invite && invite->max_uses >= 0) {
      auto st = conn->query("SELECT COUNT(*) FROM users WHERE invite_code = ?1");
      st.bind(1, invite->code);
      if (st.step() && st.integer(0) >= invite->max_uses)
        return invalid_field(json::array({"body", "invite_code"}), "邀请码已用完", "value_error");
    }
    auto st = conn->query(
        "INSERT INTO users (id, email, email_key, nickname, password_hash, plan_code, ai_bonus,"
        " invite_code, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    st.bind(1, user.id).bind(2, user.email).bind(3, key).bind(4, user.nickname).bind(5, hash);
    st.bind(6, user.plan_code).bind(7, user.ai_bonus).bind(9, user.created_at);
    if (invite) st.bind(8, invite->code);
    else st.bind_null(8);
    st.run();
    // Inside the transaction, so the address is recorded only together with the user row.
    remember_address(*conn, key, client_address, unix_now());
    tx.commit();
  }
  return session_with_token(*conn, service.plans, user);
}

Outcome<json> login(const Service& service, const std::string& body_text, const std::string& client_address) {
  auto body = parse_object_body(body_text);
  if (!body) return body.error();
  Checker check(*body);
  auto email = check.text("email", "请填写邮箱", "邮箱必须是文本");
  auto password = check.text("password", "请填写密码", "密码必须是文本");
  // An empty password is refused as missing before the brake or any hashing.
  if (password && password->empty()) check.add("password", "请填写密码", "missing");
  if (!check.ok()) return check.error();

  std::string key = ascii_lower(trim(*email));
  std::int64_t now = unix_now();
  auto conn = service.db.acquire();
  // Opened before the lookup, so known and unknown addresses are braked alike; a brake refusal
  // returns before any hash work.
  auto attempt = begin_login_attempt(*conn, key, client_address, now);
  if (!attempt) return attempt.error();
  std::string stored;
  std::optional<User> user = user_by_email_key(*conn, key, &stored);
  // An unknown address is verified against the decoy, so both cases cost one verification and a
  // wrong password ends in login_failed just as an unknown address does.
  bool match = verify_password(*password, user ? stored : decoy_hash());
  if (user && match) {
    login_succeeded(*conn, *attempt, now);
    return session_with_token(*conn, service.plans, *user);
  }
  return login_failed(*conn, *attempt, now);
}

}  // namespace lark::cloud
