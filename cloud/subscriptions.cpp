/*
 * Reads and changes a user's topic subscriptions. Both listings return rows in seq order, which is
 * the order in which topics were added. subscribe_topics validates a JSON body against the
 * catalogue, then inside one transaction and a per-account lock adds only the codes not already
 * held. It refuses with 403 when the new total would exceed the plan's limit. unsubscribe_topic
 * deletes one row. Both changes answer with the full list as it stands afterwards.
 */
#include "cloud/subscriptions.h"

#include <algorithm>

#include "cloud/checker.h"
#include "base/clock.h"

namespace lark::cloud {

std::vector<std::string> subscribed_codes(Connection& conn, const std::string& user_id) {
  std::vector<std::string> codes;
  auto st = conn.query("SELECT topic_code FROM subscriptions WHERE user_id = ?1 ORDER BY seq");
  st.bind(1, user_id);
  while (st.step()) codes.push_back(st.text(0));
  return codes;
}

json my_topics(const Service& service, Connection& conn, const User& user) {
  json list = json::array();
  auto st = conn.query("SELECT topic_code, created_at FROM subscriptions WHERE user_id = ?1 ORDER BY seq");
  st.bind(1, user.id);
  while (st.step()) {
    std::string code = st.text(0);
    json entry;
    // Catalogue topics use the catalogue's JSON; unknown codes get a placeholder with the code as
    // name.
    if (const Topic* t = service.catalogue.topic(code)) {
      entry = service.catalogue.topic_json(*t);
    } else {
      // A topic since withdrawn from the catalogue: still listed, so that it can be dropped.
      entry = {{"code", code}, {"name", code}, {"domainCode", ""}, {"keywords", json::array()}};
    }
    entry["subscribedAt"] = st.text(1);
    list.push_back(std::move(entry));
  }
  return list;
}

// Every problem is collected with its index: a missing or non-array field, an empty list, non-text
// entries and unknown codes. Duplicates are dropped silently in first-seen order, so ["a","a","b"]
// becomes {a, b}.
Outcome<json> subscribe_topics(const Service& service, const User& user, const std::string& body_text) {
  auto body = parse_object_body(body_text);
  if (!body) return body.error();
  Checker check(*body);
  std::vector<std::string> codes;
  if (const json* list = check.array("topic_codes", "请选择要订阅的主题", "topic_codes 必须是主题代码的列表")) {
    if (list->empty()) check.add("topic_codes", "请至少选择一个主题", "value_error");
    for (std::size_t i = 0; i < list->size(); ++i) {
      const json& v = (*list)[i];
      if (!v.is_string()) {
        check.add("topic_codes", "主题代码必须是文本", "type_error", static_cast<int>(i));
        continue;
      }
      std::string code = v.get<std::string>();
      if (!service.catalogue.topic(code)) {
        check.add("topic_codes", "主题不存在：" + code, "value_error", static_cast<int>(i));
        continue;
      }
      if (std::find(codes.begin(), codes.end(), code) == codes.end()) codes.push_back(code);
    }
  }
  if (!check.ok()) return check.error();

  // A connection is taken only after the body has passed validation.
  auto conn = service.db.acquire();
  const Plan& plan = service.plans.plan_or_default(user.plan_code);
  json added = json::array();
  {
    Transaction tx(*conn);
    // Concurrent subscriptions of one account, through any instance, are counted one after the
    // other against the plan's limit.
    conn->lock("topics:" + user.id);
    // Held codes are read after the lock inside the transaction, so the count includes adds
    // committed by concurrent requests.
    std::vector<std::string> held = subscribed_codes(*conn, user.id);
    std::vector<std::string> fresh;
    for (const auto& c : codes)
      if (std::find(held.begin(), held.end(), c) == held.end()) fresh.push_back(c);
    auto total = static_cast<std::int64_t>(held.size() + fresh.size());
    // The limit applies only when something is new, so a request of codes already held succeeds
    // with an empty added list. Example: limit 3, two held and two fresh gives a total of 4, so
    // the request gets 403 before any insert.
    if (!fresh.empty() && total > plan.topics) {
      return refuse(403, "当前套餐「" + plan.name + "」最多订阅 " + std::to_string(plan.topics) +
                             " 个主题，已订阅 " + std::to_string(held.size()) +
                             " 个。升级会员可解锁更多主题。");
    }
    std::string now = now_rfc3339();
    for (const auto& c : fresh) {
      // seq is one more than the account's highest, or 1 for its first topic, which keeps the
      // listing in the order topics were added.
      conn->query(
              "INSERT INTO subscriptions (user_id, topic_code, seq, created_at) VALUES (?1, ?2,"
              " (SELECT COALESCE(MAX(seq), 0) + 1 FROM subscriptions WHERE user_id = ?1), ?3)")
          .bind(1, user.id)
          .bind(2, c)
          .bind(3, now)
          .run();
      added.push_back(c);
    }
    tx.commit();
  }
  // The list is read after the commit on the same connection, so it includes the rows just added.
  return json{{"added", std::move(added)}, {"topics", my_topics(service, *conn, user)}};
}

Outcome<json> unsubscribe_topic(const Service& service, const User& user, const std::string& code) {
  auto conn = service.db.acquire();
  conn->query("DELETE FROM subscriptions WHERE user_id = ?1 AND topic_code = ?2")
      .bind(1, user.id)
      .bind(2, code)
      .run();
  // Read immediately after the DELETE, because changes() reflects only the latest statement.
  bool removed = conn->changes() > 0;
  // A code the account does not hold gets 404 only when the catalogue does not know it. A known
  // code that is not held answers removed false, and a withdrawn topic that is still held can be
  // removed.
  if (!removed && !service.catalogue.topic(code)) return refuse(404, "主题不存在：" + code);
  return json{{"removed", removed}, {"topics", my_topics(service, *conn, user)}};
}

}  // namespace lark::cloud
