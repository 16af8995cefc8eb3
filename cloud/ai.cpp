/*
 * Authorises AI calls against a user's daily quota and records usage reports afterwards.
 * authorize_ai validates the body, refuses when no provider is configured, and encrypts the
 * provider key. Only then, inside a transaction under a per-user quota lock, it compares the day's
 * count with the limit and inserts a grant row dated by the China day. report_ai validates token
 * counts, checks that any given grant belongs to the user, and stores the whole body as the
 * report.
 */
#include "cloud/ai.h"

#include <cstdio>

#include "cloud/calendar.h"
#include "cloud/checker.h"
#include "cloud/fernet.h"
#include "base/clock.h"
#include "base/uuid.h"

namespace lark::cloud {
namespace {

constexpr std::int64_t kMaxTokens = 10'000'000;

}  // namespace

Outcome<json> authorize_ai(const Service& service, const User& user, const std::string& body_text) {
  auto body = parse_object_body(body_text);
  if (!body) return body.error();
  Checker check(*body);
  auto scene = check.text("scene", "请说明 AI 调用场景", "scene 必须是文本");
  // The scene must be 1 to 64 code points; an empty scene is refused.
  if (scene && (scene->empty() || code_points(*scene) > 64))
    check.add("scene", "scene 应为 1 到 64 个字", "value_error");
  auto est = check.optional_integer("estTokens", "estTokens 必须是整数");
  // estTokens is optional and defaults to 0 in both the grant row and the answer.
  if (est && (*est < 0 || *est > kMaxTokens))
    check.add("estTokens", "estTokens 应在 0 到 10000000 之间", "value_error");
  if (!check.ok()) return check.error();
  // Refused before the quota is touched: a call that cannot be made is not counted.
  if (service.ai == nullptr) return refuse(503, "云端未配置 AI 服务");

  std::int64_t now = unix_now();
  // A fresh token each time (its IV is random); made before the grant so that a failure costs no
  // call.
  auto key_cipher = fernet_encrypt(service.ai->fernet_key, service.ai->api_key, now);
  if (!key_cipher) {
    std::fprintf(stderr, "lark-cloud: POST /api/v1/ai/authorize failed: AI key token: %s\n", key_cipher.error().c_str());
    return refuse(500, "服务器内部错误，请稍后重试");
  }

  auto conn = service.db.acquire();
  std::string grant_id = new_uuid_v4();
  {
    Transaction tx(*conn);
    // The day's count and the new grant are one step for every instance: the last call of the
    // day is granted once.
    conn->lock("quota:" + user.id);
    Quota q = quota_of(*conn, service.plans, user);
    // With a limit of 20 and 20 already used, the next call is refused, and the message quotes
    // used/limit.
    if (q.ai_used >= q.ai_limit)
      return refuse(403, "今日 AI 调用次数已用完（" + std::to_string(q.ai_used) + "/" +
                             std::to_string(q.ai_limit) + "），明天再来或升级套餐");
    conn->query(
            "INSERT INTO ai_grants (id, user_id, scene, est_tokens, day, created_at)"
            " VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
        .bind(1, grant_id)
        .bind(2, user.id)
        .bind(3, *scene)
        .bind(4, est.value_or(0))
        .bind(5, china_day(now))
        .bind(6, now_rfc3339())
        .run();
    tx.commit();
  }
  // The quota is read again after the commit, so the answer already counts this grant.
  const Plan& plan = service.plans.plan_or_default(user.plan_code);
  return json{{"authorized", true},
              {"grantId", grant_id},
              {"scene", *scene},
              {"estTokens", est.value_or(0)},
              {"expiresAt", rfc3339(now + kGrantSeconds)},
              {"quota", plan_json(plan, quota_of(*conn, service.plans, user))["quota"]},
              {"provider", service.ai->provider},
              {"endpoint", service.ai->endpoint},
              {"model", service.ai->model},
              {"keyCipher", *key_cipher}};
}

Outcome<json> report_ai(const Service& service, const User& user, const std::string& body_text) {
  auto body = parse_object_body(body_text);
  if (!body) return body.error();
  Checker check(*body);
  auto grant = check.optional_text("grantId", "grantId 必须是文本");
  auto input = check.optional_integer("inputTokens", "inputTokens 必须是整数");
  auto output = check.optional_integer("outputTokens", "outputTokens 必须是整数");
  if (input && (*input < 0 || *input > kMaxTokens)) check.add("inputTokens", "inputTokens 应在 0 到 10000000 之间", "value_error");
  if (output && (*output < 0 || *output > kMaxTokens)) check.add("outputTokens", "outputTokens 应在 0 到 10000000 之间", "value_error");
  if (!check.ok()) return check.error();

  auto conn = service.db.acquire();
  if (grant) {
    // Matching on user_id as well means another user's grant id gets the same 404 as an unknown
    // one.
    auto st = conn->query("SELECT 1 FROM ai_grants WHERE id = ?1 AND user_id = ?2");
    st.bind(1, *grant).bind(2, user.id);
    if (!st.step()) return refuse(404, "AI 授权不存在：" + *grant);
  }
  auto st = conn->query(
      "INSERT INTO ai_reports (user_id, grant_id, day, input_tokens, output_tokens, report, created_at)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) RETURNING id");
  // The day recorded is the day of the report, not the day of the grant.
  st.bind(1, user.id).bind(3, china_day(unix_now())).bind(4, input.value_or(0));
  // The whole request body, extra members included, is kept as the report text.
  st.bind(5, output.value_or(0)).bind(6, to_text(*body)).bind(7, now_rfc3339());
  if (grant) st.bind(2, *grant);
  else st.bind_null(2);
  // The id comes from RETURNING; it is 0 when no row comes back.
  std::int64_t id = st.step() ? st.integer(0) : 0;
  return json{{"accepted", true}, {"id", id}};
}

}  // namespace lark::cloud
