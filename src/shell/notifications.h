// The notification service of the window: the page may check and request the permission to
// notify (always granted) and show a desktop notification. Runs on the main thread.
#pragma once

#include <optional>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

typedef struct _GApplication GApplication;

namespace lark {

// Answers `notification:is_permission_granted`, `notification:request_permission` and
// `notification:show` ({"title", "body"?}); nullopt for every other name.
std::optional<Result<json>> notification_call(GApplication* app, std::string_view name, const json& args);

}  // namespace lark
