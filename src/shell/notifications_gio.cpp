/*
 * Answers the page's notification commands through GIO. The two permission queries get fixed
 * answers; a show request is checked for a string title and a registered application, then a
 * GNotification is built and handed to that application.
 */
#include "shell/notifications.h"

#include <gio/gio.h>

namespace lark {

std::optional<Result<json>> notification_call(GApplication* app, std::string_view name, const json& args) {
  if (name == "notification:is_permission_granted") return Result<json>(true);
  if (name == "notification:request_permission") return Result<json>("granted");
  if (name != "notification:show") return std::nullopt;

  if (!args.is_object() || !args.contains("title") || !args["title"].is_string()) {
    return Result<json>(fail("notification: a title is required"));
  }
  // A send needs an application registered on the session bus, so an unregistered one makes the
  // call fail.
  if (!g_application_get_is_registered(app)) {
    return Result<json>(fail("notification: no desktop session to show it in"));
  }
  const std::string title = args["title"];
  GNotification* note = g_notification_new(title.c_str());
  // A missing or non-string body is ignored, and the notification then shows the title alone.
  if (args.contains("body") && args["body"].is_string()) {
    const std::string body = args["body"];
    g_notification_set_body(note, body.c_str());
  }
  // Delivered asynchronously by the desktop's notification server; nothing to wait for.
  g_application_send_notification(app, nullptr, note);
  g_object_unref(note);
  return Result<json>(nullptr);
}

}  // namespace lark
