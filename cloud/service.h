// What every operation of the service works with: the database, the seed data and the AI provider.
#pragma once

#include "cloud/ai_provider.h"
#include "cloud/catalogue.h"
#include "cloud/database.h"
#include "cloud/plans.h"

namespace lark::cloud {

class EventPace;

struct Service {
  Database& db;
  const Catalogue& catalogue;
  const PlanBook& plans;
  EventPace& event_pace;  // events per account per minute
  const AiProvider* ai = nullptr;  // null: no provider configured, AI calls are refused
};

}  // namespace lark::cloud
