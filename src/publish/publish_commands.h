// The publishing commands: a channel's AppSecret in the credential store, the checks before a
// push, the push to an official account's draft box, and the export of a standalone HTML file.
//
// All are task commands: they read files, reach the credential store and the network.
#pragma once

#include "command/command.h"

namespace lark {

// channel_store_secret {appId, appSecret} → null. The secret goes to the credential store under
// "wechat.appsecret.<appId>" (with the secret store's file fallback), never into the database.
Result<json> cmd_channel_store_secret(const Args& args, CommandContext& ctx);
// channel_has_secret {appId} → boolean; the secret itself never leaves the core.
Result<json> cmd_channel_has_secret(const Args& args, CommandContext& ctx);
// channel_delete_secret {appId} → null.
Result<json> cmd_channel_delete_secret(const Args& args, CommandContext& ctx);
// channel_verify {appId} → null once WeChat issued a token for the stored AppSecret from this
// machine; otherwise the sentence for what is wrong (AppID, AppSecret, IP whitelist).
Result<json> cmd_channel_verify(const Args& args, CommandContext& ctx);
// publish_check {title, author?, digest?, content, cover?} → {digest, problems: [{field, message}]}.
Result<json> cmd_publish_check(const Args& args, CommandContext& ctx);
// publish_push {draftId, appId, token, title, author?, digest?, content, cover, sourceUrl?} →
// {draft, mediaId, record, uploadedImages, warnings}; "publish://progress" events on the way.
Result<json> cmd_publish_push(const Args& args, CommandContext& ctx);
// publish_export_html {title, content} → {path}: a new file in the download folder.
Result<json> cmd_publish_export_html(const Args& args, CommandContext& ctx);

}  // namespace lark
