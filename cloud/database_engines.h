// The two engines behind Database: each opens its database, creates or upgrades the schema on a
// first connection, and hands back how to make more connections.
#pragma once

#include <memory>
#include <string>

#include "cloud/database.h"

namespace lark::cloud {

struct Engine {
  Database::Connector connect;
  std::unique_ptr<Connection> first;  // the connection that applied the schema, for the pool
};

Result<Engine> open_sqlite(const std::string& path);
Result<Engine> open_postgres(const std::string& uri);

}  // namespace lark::cloud
