// Accounts: registration, login with a brake on password guessing, and the session record
// that login, register and "me" answer with.
//
// Passwords are hashed (password.h) outside any transaction, so a slow hash never holds the
// database's write lock.
#pragma once

#include <cstdint>
#include <string>

#include "cloud/api_error.h"
#include "cloud/service.h"
#include "base/json.h"

namespace lark::cloud {

struct User {
  std::string id;
  std::string email;     // as registered (trimmed)
  std::string nickname;  // may be empty
  std::string plan_code;
  std::string created_at;
  std::int64_t ai_bonus = 0;  // extra daily AI calls from an invitation code
};

// POST /auth/register: {email, password, nickname?, invite_code?} → the session with a token. The
// client's address becomes one the account knows (see login_brake.h).
Outcome<json> register_account(const Service& service, const std::string& body_text,
                               const std::string& client_address);
// POST /auth/login: {email, password} → the session with a token; guesses are braked per account
// and client address (login_brake.h).
Outcome<json> login(const Service& service, const std::string& body_text, const std::string& client_address);

// {user: {id, email, nickname, createdAt}, plan: {code, name, quota}}
json session_json(Connection& conn, const PlanBook& plans, const User& user);
json session_json(const PlanBook& plans, const User& user, const Quota& quota);

// True for text shaped like name@host.tld: no white space, exactly one "@" with something before
// it, and a "." after it with something on both sides.
bool plausible_email(std::string_view email);

}  // namespace lark::cloud
