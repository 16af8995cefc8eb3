/*
 * Adds and lists rows of the channels table: add_channel inserts a row with a fresh UUID and the
 * current time, then answers the whole list from channels.
 */
#include "store/channels.h"

#include <cstdint>

#include "store/records.h"
#include "base/clock.h"
#include "base/uuid.h"

namespace lark::db {

Result<json> add_channel(Connection& db, const std::string& name, const std::string& app_id, bool is_default) {
  const std::string id = new_uuid_v4();
  const std::string t = now_rfc3339();
  auto s = run(db, "INSERT INTO channels (id,name,app_id,is_default,created_at) VALUES (?1,?2,?3,?4,?5)",
               [&](Statement& st) { st.bind(1, id).bind(2, name).bind(3, app_id).bind(4, std::int64_t{is_default ? 1 : 0}).bind(5, t); });
  if (!s) return s.take_error();
  return channels(db);
}

Result<json> channels(Connection& db) {
  // Default channels (flag 1) come first; ties fall back to creation time.
  auto stmt = db.prepare("SELECT id,name,app_id,is_default FROM channels ORDER BY is_default DESC, created_at");
  if (!stmt) return stmt.take_error();
  return read_rows(*stmt, row_to_channel);
}

}  // namespace lark::db
