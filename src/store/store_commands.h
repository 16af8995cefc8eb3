// The store commands of the command surface. Each one resolves "lark.db" in the application data
// directory, opens its own connection (applying the schema), runs one operation and closes the
// connection again before it answers.
#pragma once

#include "command/command.h"

namespace lark {

Result<json> cmd_draft_list(const Args& args, CommandContext& ctx);
Result<json> cmd_draft_get(const Args& args, CommandContext& ctx);
Result<json> cmd_draft_create(const Args& args, CommandContext& ctx);
Result<json> cmd_draft_update(const Args& args, CommandContext& ctx);
Result<json> cmd_draft_delete(const Args& args, CommandContext& ctx);
Result<json> cmd_draft_set_status(const Args& args, CommandContext& ctx);
Result<json> cmd_draft_set_review(const Args& args, CommandContext& ctx);
Result<json> cmd_draft_revisions(const Args& args, CommandContext& ctx);
Result<json> cmd_comment_list(const Args& args, CommandContext& ctx);
Result<json> cmd_comment_add(const Args& args, CommandContext& ctx);
Result<json> cmd_comment_resolve(const Args& args, CommandContext& ctx);
Result<json> cmd_channel_list(const Args& args, CommandContext& ctx);
Result<json> cmd_channel_add(const Args& args, CommandContext& ctx);

}  // namespace lark
