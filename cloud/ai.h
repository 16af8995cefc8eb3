// AI calls against the daily quota: an authorisation before each call (counted as one call, and
// telling the client which provider to call with which key) and a report after it (tokens used,
// kept for the usage statement).
#pragma once

#include <string>

#include "cloud/accounts.h"
#include "cloud/api_error.h"
#include "cloud/service.h"

namespace lark::cloud {

inline constexpr std::int64_t kGrantSeconds = 10 * 60;

// POST /ai/authorize {scene, estTokens?} → {authorized, grantId, scene, estTokens, expiresAt,
// quota, provider, endpoint, model, keyCipher}, keyCipher being the provider key as a fresh Fernet
// token; 503 "云端未配置 AI 服务" without a provider (nothing counted); 403 when today's AI calls
// are used up.
Outcome<json> authorize_ai(const Service& service, const User& user, const std::string& body_text);
// POST /ai/report {grantId?, inputTokens?, outputTokens?, …any other members} → {accepted, id}.
Outcome<json> report_ai(const Service& service, const User& user, const std::string& body_text);

}  // namespace lark::cloud
