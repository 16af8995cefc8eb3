// Pushes of finished drafts to a publishing channel, counted against the daily push quota, and
// their history.
#pragma once

#include <string>

#include "cloud/accounts.h"
#include "cloud/api_error.h"
#include "cloud/service.h"

namespace lark::cloud {

// POST /publish {title, channel?, draftId?} → the push record; 403 when today's pushes are used up.
Outcome<json> record_push(const Service& service, const User& user, const std::string& body_text);
// GET /publish/history: the user's latest 100 pushes, newest first.
json publish_history(Connection& conn, const User& user);

}  // namespace lark::cloud
