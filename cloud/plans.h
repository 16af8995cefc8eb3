// Plans, invitation codes and the quota of a user.
//
// Plans and codes are seed data (seed/plans.json), read-only after start-up. The quota counts
// today's AI authorisations and pushes (China Standard Time day) and the user's subscriptions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace lark::cloud {

class Connection;
struct User;

struct Plan {
  std::string code;
  std::string name;
  std::int64_t price_cents = 0;  // per month
  std::int64_t ai_daily = 0;
  std::int64_t push_daily = 0;
  std::int64_t channels = 0;     // -1: no limit
  std::int64_t topics = 0;       // subscribed topics allowed
  std::vector<std::string> features;
};

struct InviteCode {
  std::string code;
  std::int64_t ai_bonus = 0;  // extra AI calls per day
  std::int64_t max_uses = -1;  // -1: no limit
};

struct Quota {
  std::int64_t ai_used = 0, ai_limit = 0;
  std::int64_t push_used = 0, push_limit = 0;
  std::int64_t channels_limit = 0;
  std::int64_t topics_used = 0, topics_limit = 0;
};

class PlanBook {
 public:
  // Parses the seed text; it must name at least one plan and a default plan among them.
  static Result<PlanBook> load(std::string_view text);

  const std::vector<Plan>& plans() const { return plans_; }
  const Plan& default_plan() const { return plans_[default_index_]; }
  // The plan with that code, or the default plan for a code no longer offered.
  const Plan& plan_or_default(std::string_view code) const;
  // The invitation code, compared without regard to ASCII case; nullptr when unknown.
  const InviteCode* invite(std::string_view code) const;

 private:
  std::vector<Plan> plans_;
  std::vector<InviteCode> invites_;
  std::size_t default_index_ = 0;
};

Quota quota_of(Connection& conn, const PlanBook& plans, const User& user);
// The quota of `user`'s plan with the day's counts given.
Quota quota_with(const PlanBook& plans, const User& user, std::int64_t ai_used, std::int64_t push_used,
                 std::int64_t topics_used);

// {code, name, quota: {aiUsed, aiLimit, pushUsed, pushLimit, channelsLimit, topicsUsed, topicsLimit}}
json plan_json(const Plan& plan, const Quota& quota);
// A plan as offered: {code, name, priceCents, features, limits: {…}, current}.
json plan_offer_json(const Plan& plan, bool current);

std::string ascii_lower(std::string_view text);

}  // namespace lark::cloud
