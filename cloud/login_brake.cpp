/*
 * Brakes password guessing with rows in login_attempts, one per account key and client address
 * plus an account-wide row under "*", and with known_addresses for addresses that signed in.
 * begin_login_attempt runs before the password check and counts the attempt as a failure at once;
 * the LoginAttempt it returns is then passed to login_succeeded or login_failed.
 * begin_login_attempt and login_succeeded each run in a transaction that holds the lock "login:"
 * plus the account key; login_failed opens none of its own.
 */
#include "cloud/login_brake.h"

#include <algorithm>

namespace lark::cloud {
namespace {

// The row of the account-wide count; no client address looks like this.
constexpr const char* kWholeAccount = "*";

std::string wait_message(std::int64_t seconds_left) {
  // Rounds up to whole minutes, at least one: 61 seconds left gives 2, and 0 gives 1.
  std::int64_t minutes = std::max<std::int64_t>(1, (seconds_left + 59) / 60);
  return "密码错误次数过多，请 " + std::to_string(minutes) + " 分钟后再试";
}

struct Count {
  int failures = 0;
  std::int64_t window_start = 0;
  std::int64_t locked_until = 0;
};

// The count of a row, restarted when its window is over.
Count read_count(Connection& conn, const std::string& key, const std::string& address, std::int64_t window,
                 std::int64_t now) {
  auto st = conn.query(
      "SELECT failures, window_start, locked_until FROM login_attempts WHERE email_key = ?1 AND address = ?2");
  st.bind(1, key).bind(2, address);
  // Without a row, or once the window is over, failures restart at 0 with the window starting now;
  // locked_until is kept either way, so a lock outlives its counting window.
  Count c{0, now, 0};
  if (st.step()) {
    c.locked_until = st.integer(2);
    // With a 900-second window, a row whose window started exactly 900 seconds ago counts as over.
    if (now - st.integer(1) < window) {
      c.failures = static_cast<int>(st.integer(0));
      c.window_start = st.integer(1);
    }
  }
  return c;
}

void write_count(Connection& conn, const std::string& key, const std::string& address, const Count& c) {
  conn.query(
          "INSERT INTO login_attempts (email_key, address, failures, window_start, locked_until)"
          " VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT(email_key, address) DO UPDATE SET"
          " failures = excluded.failures, window_start = excluded.window_start, locked_until = excluded.locked_until")
      .bind(1, key)
      .bind(2, address)
      .bind(3, c.failures)
      .bind(4, c.window_start)
      .bind(5, c.locked_until)
      .run();
}

bool known_address(Connection& conn, const std::string& key, const std::string& address, std::int64_t now) {
  auto st = conn.query("SELECT 1 FROM known_addresses WHERE email_key = ?1 AND address = ?2 AND last_seen > ?3");
  // An address counts as known only if it was last seen strictly within the last
  // kKnownAddressSeconds.
  st.bind(1, key).bind(2, address).bind(3, now - kKnownAddressSeconds);
  return st.step();
}

}  // namespace

Outcome<LoginAttempt> begin_login_attempt(Connection& conn, const std::string& email_key, const std::string& address,
                                          std::int64_t now) {
  Transaction tx(conn);
  // Instances deciding on the same account's attempts take turns, so a burst spread over them
  // is counted whole.
  conn.lock("login:" + email_key);
  // The per-address count uses kLockSeconds as its window.
  Count here = read_count(conn, email_key, address, kLockSeconds, now);
  if (here.locked_until > now) return refuse(429, wait_message(here.locked_until - now));
  // Attempts still being checked count too: that is what keeps a burst from slipping through.
  if (here.failures >= kMaxLoginFailures) return refuse(429, wait_message(kLockSeconds));
  // Both refusals above return before any write, so a refused attempt adds to neither count.
  Count account = read_count(conn, email_key, kWholeAccount, kAccountWindowSeconds, now);
  // A known address passes the account-wide brake; others wait until the account's window ends,
  // measured from its window_start.
  if (account.failures >= kMaxAccountFailures && !known_address(conn, email_key, address, now))
    return refuse(429, wait_message(account.window_start + kAccountWindowSeconds - now));
  // Both counts rise before the password is checked, so concurrent attempts each see the ones
  // before them.
  ++here.failures;
  ++account.failures;
  write_count(conn, email_key, address, here);
  write_count(conn, email_key, kWholeAccount, account);
  tx.commit();
  // count is this address's failures including this attempt, e.g. 5 for the fifth within the
  // window.
  return LoginAttempt{email_key, address, here.failures};
}

void login_succeeded(Connection& conn, const LoginAttempt& attempt, std::int64_t now) {
  Transaction tx(conn);
  conn.lock("login:" + attempt.email_key);
  // A success removes its address's row and takes one off the account-wide count, never going
  // below 0.
  conn.query("DELETE FROM login_attempts WHERE email_key = ?1 AND address = ?2")
      .bind(1, attempt.email_key)
      .bind(2, attempt.address)
      .run();
  conn.query(
          "UPDATE login_attempts SET failures = CASE WHEN failures > 0 THEN failures - 1 ELSE 0 END"
          " WHERE email_key = ?1 AND address = ?2")
      .bind(1, attempt.email_key)
      .bind(2, kWholeAccount)
      .run();
  remember_address(conn, attempt.email_key, attempt.address, now);
  tx.commit();
}

ApiError login_failed(Connection& conn, const LoginAttempt& attempt, std::int64_t now) {
  // Attempts 1 to 4 get 400; the one numbered kMaxLoginFailures resets the count to 0 with a fresh
  // window and locks the address for kLockSeconds from now.
  if (attempt.count < kMaxLoginFailures) return refuse(400, "邮箱或密码错误");
  conn.query(
          "UPDATE login_attempts SET failures = 0, window_start = ?3, locked_until = ?4"
          " WHERE email_key = ?1 AND address = ?2")
      .bind(1, attempt.email_key)
      .bind(2, attempt.address)
      .bind(3, now)
      .bind(4, now + kLockSeconds)
      .run();
  return refuse(429, wait_message(kLockSeconds));
}

void remember_address(Connection& conn, const std::string& email_key, const std::string& address, std::int64_t now) {
  // An upsert: a known address only has last_seen moved to now.
  conn.query(
          "INSERT INTO known_addresses (email_key, address, last_seen) VALUES (?1, ?2, ?3)"
          " ON CONFLICT(email_key, address) DO UPDATE SET last_seen = excluded.last_seen")
      .bind(1, email_key)
      .bind(2, address)
      .bind(3, now)
      .run();
}

}  // namespace lark::cloud
