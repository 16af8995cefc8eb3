/*
 * Holds the plan catalogue read from seed JSON and turns a user's plan and today's usage into
 * quota figures and JSON replies. PlanBook::load builds the plan and invitation lists once;
 * plan_or_default and invite look entries up by code; quota_of counts usage in the database and
 * hands the counts to quota_with, which adds the plan's limits and the user's AI bonus.
 */
#include "cloud/plans.h"

#include "cloud/accounts.h"
#include "cloud/calendar.h"
#include "cloud/database.h"

namespace lark::cloud {

// Only the bytes 'A' to 'Z' change, so UTF-8 sequences pass through untouched.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

Result<PlanBook> PlanBook::load(std::string_view text) {
  PlanBook book;
  json seed = parse_json(text);
  if (seed.is_discarded()) return fail("seed plans: not JSON");
  // Every at() and get() throws json::exception for a missing key or wrong type; the catch turns
  // any of them into a failed Result, so a book is returned only when the whole seed was read.
  try {
    std::string default_code = seed.at("defaultPlan").get<std::string>();
    bool found = false;
    for (const auto& p : seed.at("plans")) {
      Plan plan;
      plan.code = p.at("code").get<std::string>();
      plan.name = p.at("name").get<std::string>();
      plan.price_cents = p.at("priceCents").get<std::int64_t>();
      plan.ai_daily = p.at("aiDaily").get<std::int64_t>();
      plan.push_daily = p.at("pushDaily").get<std::int64_t>();
      plan.channels = p.at("channels").get<std::int64_t>();
      plan.topics = p.at("topics").get<std::int64_t>();
      for (const auto& f : p.at("features")) plan.features.push_back(f.get<std::string>());
      if (plan.code == default_code) {
        // The index is taken before push_back, so it points at this plan; if several plans share
        // the default code, the last of them wins.
        book.default_index_ = book.plans_.size();
        found = true;
      }
      book.plans_.push_back(std::move(plan));
    }
    // This check keeps default_index_ valid, so default_plan() never indexes an empty list.
    if (!found) return fail("seed plans: the default plan " + default_code + " is not listed");
    for (const auto& i : seed.at("inviteCodes"))
      book.invites_.push_back({i.at("code").get<std::string>(), i.at("aiBonus").get<std::int64_t>(),
                               i.at("maxUses").get<std::int64_t>()});
  } catch (const json::exception& e) {
    return fail(std::string("seed plans: ") + e.what());
  }
  return book;
}

const Plan& PlanBook::plan_or_default(std::string_view code) const {
  for (const auto& p : plans_)
    if (p.code == code) return p;
  return default_plan();
}

const InviteCode* PlanBook::invite(std::string_view code) const {
  // Both sides are lowered on every comparison: "ABC" finds a seed code "abc".
  std::string key = ascii_lower(code);
  for (const auto& i : invites_)
    if (ascii_lower(i.code) == key) return &i;
  return nullptr;
}

Quota quota_of(Connection& conn, const PlanBook& plans, const User& user) {
  auto st = conn.query(
      "SELECT (SELECT COUNT(*) FROM ai_grants WHERE user_id=?1 AND day=?2),"
      " (SELECT COUNT(*) FROM pushes WHERE user_id=?1 AND day=?2),"
      " (SELECT COUNT(*) FROM subscriptions WHERE user_id=?1)");
  // ?1 and ?2 are each used by two subqueries; AI grants and pushes are counted for today's China
  // day, subscriptions regardless of day.
  st.bind(1, user.id).bind(2, china_day(unix_now()));
  if (!st.step()) return quota_with(plans, user, 0, 0, 0);
  return quota_with(plans, user, st.integer(0), st.integer(1), st.integer(2));
}

Quota quota_with(const PlanBook& plans, const User& user, std::int64_t ai_used, std::int64_t push_used,
                 std::int64_t topics_used) {
  const Plan& plan = plans.plan_or_default(user.plan_code);
  Quota q;
  q.ai_used = ai_used;
  q.push_used = push_used;
  q.topics_used = topics_used;
  // The invitation bonus comes on top of the plan: aiDaily 20 with a bonus of 5 gives a limit of
  // 25.
  q.ai_limit = plan.ai_daily + user.ai_bonus;
  q.push_limit = plan.push_daily;
  q.channels_limit = plan.channels;
  q.topics_limit = plan.topics;
  return q;
}

json plan_json(const Plan& plan, const Quota& q) {
  return {{"code", plan.code},
          {"name", plan.name},
          {"quota",
           {{"aiUsed", q.ai_used},
            {"aiLimit", q.ai_limit},
            {"pushUsed", q.push_used},
            {"pushLimit", q.push_limit},
            {"channelsLimit", q.channels_limit},
            {"topicsUsed", q.topics_used},
            {"topicsLimit", q.topics_limit}}}};
}

json plan_offer_json(const Plan& plan, bool current) {
  return {{"code", plan.code},
          {"name", plan.name},
          {"priceCents", plan.price_cents},
          {"features", plan.features},
          {"limits",
           {{"aiDaily", plan.ai_daily},
            {"pushDaily", plan.push_daily},
            {"channels", plan.channels},
            {"topics", plan.topics}}},
          {"current", current}};
}

}  // namespace lark::cloud
