/*
 * Builds one user's monthly usage statement. It takes the given month or a default one and checks
 * its form. Three grouped queries then run for the same user and month: AI grants are counted, AI
 * report tokens are summed and pushes are counted. Their rows are merged by day text into an
 * ordered map, and the map is summed into totals. A day appears only if at least one query
 * returned a row for it. The plan and its quota are attached last.
 */
#include "cloud/usage.h"

#include <map>

#include "cloud/calendar.h"

namespace lark::cloud {
namespace {

// Accepts exactly seven characters, "YYYY-MM", with ASCII digits and a month from 01 to 12. For
// example, "2024-13" fails the month range and "2024-5" fails the size. The year itself is not
// range-checked.
bool valid_month(const std::string& m) {
  if (m.size() != 7 || m[4] != '-') return false;
  for (int i : {0, 1, 2, 3, 5, 6})
    if (m[static_cast<std::size_t>(i)] < '0' || m[static_cast<std::size_t>(i)] > '9') return false;
  int month = (m[5] - '0') * 10 + (m[6] - '0');
  return month >= 1 && month <= 12;
}

}  // namespace

Outcome<json> usage_of(const Service& service, Connection& conn, const User& user,
                       const std::optional<std::string>& month) {
  // The default month is what china_month derives from the current time. A supplied month is
  // validated the same way as the default.
  std::string m = month.value_or(china_month(unix_now()));
  if (!valid_month(m)) return invalid_field(json::array({"query", "month"}), "month 的格式应为 YYYY-MM");

  struct Day {
    std::int64_t ai_calls = 0, ai_tokens = 0, pushes = 0;
  };
  std::map<std::string, Day> days;
  // For "2024-05" this gives "2024-05-%" for LIKE, so only day texts with that month prefix match.
  // valid_month admits only digits and '-', so the month itself adds no LIKE wildcard.
  std::string pattern = m + "-%";
  {
    // days[...] creates a zeroed Day for a new date, so each query sets only its own counter and
    // leaves the others at 0.
    auto st = conn.query("SELECT day, COUNT(*) FROM ai_grants WHERE user_id = ?1 AND day LIKE ?2 GROUP BY day");
    st.bind(1, user.id).bind(2, pattern);
    while (st.step()) days[st.text(0)].ai_calls = st.integer(1);
  }
  {
    auto st = conn.query(
        "SELECT day, SUM(input_tokens + output_tokens) FROM ai_reports WHERE user_id = ?1 AND day LIKE ?2"
        " GROUP BY day");
    st.bind(1, user.id).bind(2, pattern);
    while (st.step()) days[st.text(0)].ai_tokens = st.integer(1);
  }
  {
    auto st = conn.query("SELECT day, COUNT(*) FROM pushes WHERE user_id = ?1 AND day LIKE ?2 GROUP BY day");
    st.bind(1, user.id).bind(2, pattern);
    while (st.step()) days[st.text(0)].pushes = st.integer(1);
  }
  json list = json::array();
  Day total;
  // std::map iterates in ascending order of the day text, so the list comes out sorted by that
  // text.
  for (const auto& [date, d] : days) {
    list.push_back({{"date", date}, {"aiCalls", d.ai_calls}, {"aiTokens", d.ai_tokens}, {"pushes", d.pushes}});
    total.ai_calls += d.ai_calls;
    total.ai_tokens += d.ai_tokens;
    total.pushes += d.pushes;
  }
  const Plan& plan = service.plans.plan_or_default(user.plan_code);
  return json{{"month", m},
              {"plan", plan_json(plan, quota_of(conn, service.plans, user))},
              {"days", std::move(list)},
              {"totals", {{"aiCalls", total.ai_calls}, {"aiTokens", total.ai_tokens}, {"pushes", total.pushes}}}};
}

}  // namespace lark::cloud
