/*
 * Turns command arguments into calls on the publishing code. The channel commands check the AppID,
 * then reach the credential store through the generic secret commands, using the key
 * app_secret_key builds. The publish commands build ArticleFields from the same argument names and
 * pass them to prepare_article or push_draft. Every command that takes an appId goes through
 * app_id_of first, so a blank AppID fails before any store or network access.
 */
#include "publish/publish_commands.h"

#include "cloudlink/cloud_relay.h"
#include "secrets/secret_commands.h"
#include "base/utf8.h"
#include "publish/export_html.h"
#include "publish/push.h"

namespace lark {
namespace {

// Unicode whitespace is trimmed first, so "  wx1 " becomes "wx1" and an AppID made only of spaces
// counts as missing.
Result<std::string> app_id_of(const Args& args) {
  std::string app_id(trim_unicode_space(args.str("appId")));
  if (app_id.empty()) return fail("请填写公众号的 AppID");
  return app_id;
}

// Author and cover fall back to empty strings, but digest is kept optional rather than defaulted,
// so its absence stays visible to the checks.
publish::ArticleFields article_of(const Args& args) {
  publish::ArticleFields a;
  a.title = args.str("title");
  a.author = args.opt_str("author").value_or("");
  a.digest = args.opt_str("digest");
  a.content = args.str("content");
  a.cover = args.opt_str("cover").value_or("");
  return a;
}

}  // namespace

Result<json> cmd_channel_store_secret(const Args& args, CommandContext& ctx) {
  auto app_id = app_id_of(args);
  if (!app_id) return app_id.take_error();
  // The secret is trimmed like the AppID, and one that is blank after trimming is refused before
  // the store is touched.
  std::string secret(trim_unicode_space(args.str("appSecret")));
  if (secret.empty()) return fail("请填写公众号的 AppSecret");
  return cmd_store_secret(Args(json{{"key", publish::app_secret_key(*app_id)}, {"value", secret}}), ctx);
}

Result<json> cmd_channel_has_secret(const Args& args, CommandContext& ctx) {
  auto app_id = app_id_of(args);
  if (!app_id) return app_id.take_error();
  auto secret = cmd_get_secret(Args(json{{"key", publish::app_secret_key(*app_id)}}), ctx);
  if (!secret) return secret.take_error();
  // Only a non-empty string counts as stored; a null or any other value from the store gives false
  // rather than an error.
  return json(secret->is_string() && !secret->get<std::string>().empty());
}

Result<json> cmd_channel_delete_secret(const Args& args, CommandContext& ctx) {
  auto app_id = app_id_of(args);
  if (!app_id) return app_id.take_error();
  return cmd_delete_secret(Args(json{{"key", publish::app_secret_key(*app_id)}}), ctx);
}

Result<json> cmd_channel_verify(const Args& args, CommandContext& ctx) {
  auto app_id = app_id_of(args);
  if (!app_id) return app_id.take_error();
  auto secret = publish::read_app_secret(ctx, *app_id);
  if (!secret) return secret.take_error();
  // verify fetches a fresh token instead of using the cached one, so the answer reflects the
  // stored AppSecret as it is now.
  publish::WeChatClient client(publish::wechat_base_from_env(), *app_id, *secret);
  if (auto verified = client.verify(); !verified) return verified.take_error();
  return json(nullptr);
}

Result<json> cmd_publish_check(const Args& args, CommandContext&) {
  publish::Preparation prep = publish::prepare_article(article_of(args));
  json problems = json::array();
  for (const auto& p : prep.problems) problems.push_back({{"field", p.field}, {"message", p.message}});
  return json{{"digest", prep.digest}, {"problems", std::move(problems)}};
}

Result<json> cmd_publish_push(const Args& args, CommandContext& ctx) {
  publish::PushRequest request;
  request.draft_id = args.str("draftId");
  auto app_id = app_id_of(args);
  if (!app_id) return app_id.take_error();
  request.app_id = *app_id;
  request.session_token = args.str("token");
  request.article = article_of(args);
  request.source_url = args.opt_str("sourceUrl").value_or("");
  publish::PushSettings settings{publish::wechat_base_from_env(), cloud_base_from_env()};
  return publish::push_draft(request, settings, ctx);
}

Result<json> cmd_publish_export_html(const Args& args, CommandContext& ctx) {
  auto path = publish::export_article(ctx.paths.download_dir(), args.str("title"), args.str("content"));
  if (!path) return path.take_error();
  return json{{"path", path->string()}};
}

}  // namespace lark
