/*
 * Records a push of a draft after checking the body and the user's daily push quota, and lists the
 * user's recent pushes. record_push validates first, then, inside one transaction on one
 * connection, takes a per-user lock, counts today's pushes with quota_of, refuses at the limit and
 * inserts the row; publish_history reads the same table back.
 */
#include "cloud/publishing.h"

#include "cloud/calendar.h"
#include "cloud/checker.h"
#include "base/clock.h"
#include "base/uuid.h"

namespace lark::cloud {

Outcome<json> record_push(const Service& service, const User& user, const std::string& body_text) {
  auto body = parse_object_body(body_text);
  if (!body) return body.error();
  Checker check(*body);
  auto title = check.text("title", "请填写标题", "标题必须是文本");
  auto channel = check.optional_text("channel", "channel 必须是文本");
  auto draft = check.optional_text("draftId", "draftId 必须是文本");
  // Emptiness is judged on the trimmed title, the 200 code-point limit on the title as sent.
  if (title && (trim(*title).empty() || code_points(*title) > 200))
    check.add("title", "标题应为 1 到 200 个字", "value_error");
  if (!check.ok()) return check.error();

  json record = {{"id", new_uuid_v4()},
                 {"title", trim(*title)},
                 {"channel", channel.value_or("")},
                 {"draftId", draft ? json(*draft) : json(nullptr)},
                 {"pushedAt", now_rfc3339()}};
  auto conn = service.db.acquire();
  Transaction tx(*conn);
  // The lock on quota:<id> makes concurrent requests of one user count and insert one after
  // another, so two pushes arriving at 9 of 10 cannot both pass.
  conn->lock("quota:" + user.id);
  Quota q = quota_of(*conn, service.plans, user);
  if (q.push_used >= q.push_limit)
    return refuse(403, "今日推送次数已用完（" + std::to_string(q.push_used) + "/" +
                           std::to_string(q.push_limit) + "），明天再来或升级套餐");
  auto st = conn->query(
      "INSERT INTO pushes (id, user_id, draft_id, title, channel, day, created_at)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  st.bind(1, record["id"].get<std::string>()).bind(2, user.id);
  if (draft) st.bind(3, *draft);
  else st.bind_null(3);
  st.bind(4, record["title"].get<std::string>()).bind(5, record["channel"].get<std::string>());
  st.bind(6, china_day(unix_now())).bind(7, record["pushedAt"].get<std::string>());
  st.run();
  tx.commit();
  return record;
}

json publish_history(Connection& conn, const User& user) {
  json list = json::array();
  auto st = conn.query(
      "SELECT id, title, channel, draft_id, created_at FROM pushes WHERE user_id = ?1"
      " ORDER BY created_at DESC, rowid DESC LIMIT 100");
  st.bind(1, user.id);
  while (st.step())
    list.push_back({{"id", st.text(0)},
                    {"title", st.text(1)},
                    {"channel", st.text(2)},
                    {"draftId", st.is_null(3) ? json(nullptr) : json(st.text(3))},
                    {"pushedAt", st.text(4)}});
  return list;
}

}  // namespace lark::cloud
