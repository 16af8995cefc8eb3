// Test support: a look into a lark-cloud database, SQLite or PostgreSQL alike.
#pragma once

#include <string>
#include <vector>

namespace lark::test {

// Runs `sql` on the database `db` (a file path or URI) through the service's own database layer,
// with ?1, ?2 … bound to `params`; the rows, each column as text.
std::vector<std::vector<std::string>> db_rows(const std::string& db, const std::string& sql,
                                              const std::vector<std::string>& params = {});

}  // namespace lark::test
