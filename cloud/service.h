// What every operation of the service works with: the database and the seed data.
#pragma once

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
};

}  // namespace lark::cloud
