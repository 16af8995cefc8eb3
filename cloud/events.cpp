#include "cloud/events.h"

#include <array>
#include <cstdint>

#include "cloud/checker.h"
#include "base/clock.h"

namespace lark::cloud {
namespace {

constexpr auto kWindow = std::chrono::seconds(60);

// The row counts of the insert statements, largest first: a batch of 20 takes two statements,
// one of 1,000 sixteen, and each connection prepares at most these four.
constexpr std::array<std::size_t, 4> kInsertRows = {64, 16, 4, 1};

// INSERT of `rows` events: ?1 the account, ?2 the time received, then event, at and entry of
// each row.
const std::string& insert_sql(std::size_t rows) {
  static const auto texts = [] {
    std::array<std::string, kInsertRows.size()> out;
    for (std::size_t i = 0; i < kInsertRows.size(); ++i) {
      std::string sql = "INSERT INTO events (user_id, event, at, entry, received_at) VALUES ";
      for (std::size_t r = 0; r < kInsertRows[i]; ++r) {
        std::size_t p = 3 + r * 3;
        sql += (r ? ", (?1, ?" : "(?1, ?") + std::to_string(p) + ", ?" + std::to_string(p + 1) + ", ?" +
               std::to_string(p + 2) + ", ?2)";
      }
      out[i] = std::move(sql);
    }
    return out;
  }();
  for (std::size_t i = 0; i < kInsertRows.size(); ++i)
    if (kInsertRows[i] == rows) return texts[i];
  return texts.back();
}

}  // namespace

bool EventPace::take(const std::string& user_id, std::size_t count, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto expired = [&](const Sent& s) { return now - s.at >= kWindow; };
  // Accounts that sent nothing for a minute are forgotten now and then.
  if (now - last_sweep_ >= kWindow) {
    for (auto it = sent_.begin(); it != sent_.end();) {
      while (!it->second.empty() && expired(it->second.front())) it->second.pop_front();
      it = it->second.empty() ? sent_.erase(it) : std::next(it);
    }
    last_sweep_ = now;
  }
  auto& log = sent_[user_id];
  while (!log.empty() && expired(log.front())) log.pop_front();
  std::size_t recent = 0;
  for (const Sent& s : log) recent += s.count;
  if (recent + count > kEventsPerMinute) return false;
  if (count > 0) log.push_back({now, count});
  return true;
}

Outcome<json> store_events(const Service& service, const User& user, const std::string& body_text) {
  auto body = parse_object_body(body_text);
  if (!body) return body.error();
  Checker check(*body);
  const json* events = check.array("events", "缺少 events", "events 必须是列表");
  if (!check.ok()) return check.error();
  if (events->size() > kMaxBatchEvents)
    return invalid_field(json::array({"body", "events"}), "每批最多 1000 条事件", "value_error");
  for (std::size_t i = 0; i < events->size(); ++i)
    if (!(*events)[i].is_object())
      return invalid_field(json::array({"body", "events", i}), "事件必须是对象", "type_error");
  if (!service.event_pace.take(user.id, events->size())) return refuse(429, "事件上报过于频繁，请一分钟后再试");

  auto conn = service.db.acquire();
  std::string now = now_rfc3339();
  // One transaction per batch: all or nothing, and short, since a batch is capped. Rows go in a
  // few multi-row statements rather than one by one: on a database across the network each
  // statement is a round trip.
  Transaction tx(*conn);
  std::size_t done = 0;
  while (done < events->size()) {
    std::size_t rows = kInsertRows.back();
    for (std::size_t n : kInsertRows)
      if (n <= events->size() - done) {
        rows = n;
        break;
      }
    auto st = conn->query(insert_sql(rows));
    st.bind(1, user.id).bind(2, now);
    for (std::size_t r = 0; r < rows; ++r) {
      const json& entry = (*events)[done + r];
      int base = 3 + static_cast<int>(r) * 3;
      auto name = entry.find("event");
      if (name != entry.end() && name->is_string()) st.bind(base, name->get<std::string>());
      else st.bind_null(base);
      auto at = entry.find("at");
      if (at != entry.end() && at->is_number_integer() && !at->is_number_unsigned())
        st.bind(base + 1, at->get<std::int64_t>());
      else if (at != entry.end() && at->is_number_unsigned() && at->get<std::uint64_t>() <= INT64_MAX)
        st.bind(base + 1, static_cast<std::int64_t>(at->get<std::uint64_t>()));
      else st.bind_null(base + 1);
      st.bind(base + 2, to_text(entry));
    }
    st.run();
    done += rows;
  }
  tx.commit();
  return json{{"accepted", events->size()}};
}

}  // namespace lark::cloud
