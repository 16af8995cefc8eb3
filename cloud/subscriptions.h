// The topics a user subscribes to, within the topic limit of the user's plan.
#pragma once

#include <string>
#include <vector>

#include "cloud/accounts.h"
#include "cloud/api_error.h"
#include "cloud/service.h"

namespace lark::cloud {

// Codes of the user's topics in the order they were subscribed.
std::vector<std::string> subscribed_codes(Connection& conn, const std::string& user_id);

// GET /me/topics: [Topic + subscribedAt], oldest subscription first.
json my_topics(const Service& service, Connection& conn, const User& user);
// POST /me/topics {topic_codes: [...]}: all or nothing; codes already held are kept as they are.
// 422 for unknown codes, 403 when the plan's topic limit would be passed.
Outcome<json> subscribe_topics(const Service& service, const User& user, const std::string& body_text);
// DELETE /me/topics/<code>: 404 when the code is neither subscribed nor in the catalogue.
Outcome<json> unsubscribe_topic(const Service& service, const User& user, const std::string& code);

}  // namespace lark::cloud
