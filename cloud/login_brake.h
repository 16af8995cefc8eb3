// The brake on password guessing. Every attempt is counted before its password is checked, in one
// transaction, so that however many arrive together no more than the allowed number are checked.
//
// Two counts apply. Per account and client address: 5 wrong passwords within 15 minutes refuse
// that address for that account for 15 minutes; a right password clears its address's count.
// Per account, from all addresses together: after 20 wrong passwords within an hour, addresses
// that have not signed in to the account within 30 days are refused until the hour is over. So
// guesses from one place are slowed there, guesses from many places are slowed everywhere, and the
// owner, from an address the account knows, is never locked out by someone else.
#pragma once

#include <cstdint>
#include <string>

#include "cloud/api_error.h"
#include "cloud/database.h"

namespace lark::cloud {

inline constexpr int kMaxLoginFailures = 5;
inline constexpr std::int64_t kLockSeconds = 15 * 60;
inline constexpr int kMaxAccountFailures = 20;
inline constexpr std::int64_t kAccountWindowSeconds = 60 * 60;
inline constexpr std::int64_t kKnownAddressSeconds = 30 * 24 * 3600;

struct LoginAttempt {
  std::string email_key;
  std::string address;
  int count = 0;  // this attempt's number at its address within the window
};

// Counts an attempt (as a failure until it proves right); 429 with the waiting time when the
// address or the account is braked, and then nothing is counted.
Outcome<LoginAttempt> begin_login_attempt(Connection& conn, const std::string& email_key, const std::string& address,
                                          std::int64_t now);
// The password was right: the attempt is taken back, the address's count cleared, the address
// remembered for the account.
void login_succeeded(Connection& conn, const LoginAttempt& attempt, std::int64_t now);
// The password was wrong: the refusal to answer, 400, or 429 when it was the last allowed one.
ApiError login_failed(Connection& conn, const LoginAttempt& attempt, std::int64_t now);
// Remembers the address as the account's own (after registration or a login).
void remember_address(Connection& conn, const std::string& email_key, const std::string& address, std::int64_t now);

}  // namespace lark::cloud
