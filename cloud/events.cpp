#include "cloud/events.h"

#include <cstdint>

#include "cloud/checker.h"
#include "lib/clock.h"

namespace lark::cloud {

Outcome<json> store_events(const Service& service, const User& user, const std::string& body_text) {
  auto body = parse_object_body(body_text);
  if (!body) return body.error();
  Checker check(*body);
  const json* events = check.array("events", "缺少 events", "events 必须是列表");
  if (!check.ok()) return check.error();

  auto conn = service.db.acquire();
  std::string now = now_rfc3339();
  Transaction tx(*conn);
  for (const json& entry : *events) {
    auto st = conn->query(
        "INSERT INTO events (user_id, event, at, entry, received_at) VALUES (?1, ?2, ?3, ?4, ?5)");
    st.bind(1, user.id).bind(4, to_text(entry)).bind(5, now);
    const json* name = entry.is_object() && entry.contains("event") ? &entry["event"] : nullptr;
    if (name && name->is_string()) st.bind(2, name->get<std::string>());
    else st.bind_null(2);
    const json* at = entry.is_object() && entry.contains("at") ? &entry["at"] : nullptr;
    if (at && at->is_number_integer() && !at->is_number_unsigned()) st.bind(3, at->get<std::int64_t>());
    else if (at && at->is_number_unsigned() && at->get<std::uint64_t>() <= INT64_MAX)
      st.bind(3, static_cast<std::int64_t>(at->get<std::uint64_t>()));
    else st.bind_null(3);
    st.run();
  }
  tx.commit();
  return json{{"accepted", events->size()}};
}

}  // namespace lark::cloud
