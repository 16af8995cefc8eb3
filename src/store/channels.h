// The registry of publishing channels: default channels first, then by registration time.
#pragma once

#include <string>

#include "store/sqlite.h"
#include "base/json.h"
#include "base/result.h"

namespace lark::db {

// Registers a channel (earlier default channels keep their flag) and answers every channel.
Result<json> add_channel(Connection& db, const std::string& name, const std::string& app_id, bool is_default);

Result<json> channels(Connection& db);

}  // namespace lark::db
