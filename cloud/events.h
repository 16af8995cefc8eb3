// Usage events sent by the client in batches.
#pragma once

#include <string>

#include "cloud/accounts.h"
#include "cloud/api_error.h"
#include "cloud/service.h"

namespace lark::cloud {

// POST /events/batch {events: [...]}: stores every entry for the user, as sent, and answers
// {accepted: N}. Entries are kept whatever their shape, so that one odd line never blocks the
// client's queue; `event` (text) and `at` (integer milliseconds) are indexed when present.
Outcome<json> store_events(const Service& service, const User& user, const std::string& body_text);

}  // namespace lark::cloud
