/*
 * Maps each store command onto one db:: operation over a freshly opened connection. Every command
 * goes through with_store, which resolves the store path from ctx.paths, opens a connection with
 * db::open and hands it to a lambda that reads the command's arguments and calls the operation. An
 * error from path resolution, from opening or from the operation is returned unchanged, and the
 * operation's json is the command's answer. No connection outlives its command.
 */
#include "store/store_commands.h"

#include "store/channels.h"
#include "store/comments.h"
#include "store/database.h"
#include "store/drafts.h"
#include "store/payload.h"

namespace lark {
namespace {

// The frame shared by every store command: path, connection, operation. The connection closes
// when this returns, whether the operation succeeded or not.
template <class Operation>
Result<json> with_store(CommandContext& ctx, Operation operation) {
  // The path is resolved first, so a bad data directory fails before any connection is attempted.
  auto path = db::db_path(ctx.paths);
  if (!path) return path.take_error();
  auto conn = db::open(*path);
  if (!conn) return conn.take_error();
  return operation(*conn);
}

}  // namespace

Result<json> cmd_draft_list(const Args& args, CommandContext& ctx) {
  return with_store(ctx, [&](db::Connection& c) { return db::list(c, args.opt_str("status")); });
}

Result<json> cmd_draft_get(const Args& args, CommandContext& ctx) {
  return with_store(ctx, [&](db::Connection& c) { return db::get(c, args.str("id")); });
}

Result<json> cmd_draft_create(const Args& args, CommandContext& ctx) {
  return with_store(ctx, [&](db::Connection& c) { return db::create(c, args.any("payload")); });
}

Result<json> cmd_draft_update(const Args& args, CommandContext& ctx) {
  // The patch is read once before the store is opened; when integer_member yields nothing for
  // "wordCount", the count passed on is 0.
  const json patch = args.any("patch");
  return with_store(ctx, [&](db::Connection& c) {
    return db::update(c, args.str("id"), db::string_member(patch, "title"), db::string_member(patch, "content"),
                      db::integer_member(patch, "wordCount").value_or(0), db::string_member(patch, "summary"));
  });
}

Result<json> cmd_draft_delete(const Args& args, CommandContext& ctx) {
  return with_store(ctx, [&](db::Connection& c) { return db::delete_draft(c, args.str("id")); });
}

Result<json> cmd_draft_set_status(const Args& args, CommandContext& ctx) {
  return with_store(ctx, [&](db::Connection& c) { return db::set_status(c, args.str("id"), args.str("status")); });
}

Result<json> cmd_draft_set_review(const Args& args, CommandContext& ctx) {
  return with_store(ctx, [&](db::Connection& c) {
    return db::set_review_note(c, args.str("id"), args.str("note"), args.str("reason"));
  });
}

Result<json> cmd_draft_revisions(const Args& args, CommandContext& ctx) {
  return with_store(ctx, [&](db::Connection& c) { return db::revisions(c, args.str("id")); });
}

Result<json> cmd_comment_list(const Args& args, CommandContext& ctx) {
  return with_store(ctx, [&](db::Connection& c) { return db::comments(c, args.str("draftId")); });
}

Result<json> cmd_comment_add(const Args& args, CommandContext& ctx) {
  return with_store(ctx, [&](db::Connection& c) { return db::add_comment(c, args.any("payload")); });
}

Result<json> cmd_comment_resolve(const Args& args, CommandContext& ctx) {
  return with_store(ctx, [&](db::Connection& c) {
    // The operation receives both the draft id and the comment id, along with the wanted resolved
    // state.
    return db::resolve_comment(c, args.str("draftId"), args.str("id"), args.boolean("resolved"));
  });
}

// The channel list takes no arguments, so Args is left unnamed.
Result<json> cmd_channel_list(const Args&, CommandContext& ctx) {
  return with_store(ctx, [&](db::Connection& c) { return db::channels(c); });
}

Result<json> cmd_channel_add(const Args& args, CommandContext& ctx) {
  return with_store(ctx, [&](db::Connection& c) {
    return db::add_channel(c, args.str("name"), args.str("appId"), args.boolean("isDefault"));
  });
}

}  // namespace lark
