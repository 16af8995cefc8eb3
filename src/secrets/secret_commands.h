// The secret store's commands: named text secrets in the system credential store, with the file
// "credentials.dat" as the fallback when that store cannot be reached.
//
// Task commands: they block on the credential store (each call bounded in time) and on file I/O,
// and may run at the same time as each other.
#pragma once

#include "command/command.h"

namespace lark {

// store_secret {key, value} → null. Falls back to the file on "no storage access" or "platform
// failure" of the credential store.
Result<json> cmd_store_secret(const Args& args, CommandContext& ctx);
// get_secret {key} → the value or null. "No entry" in the credential store answers null without a
// look at the file; any other failure consults the file.
Result<json> cmd_get_secret(const Args& args, CommandContext& ctx);
// delete_secret {key} → null; removes the key from both the credential store and the file.
Result<json> cmd_delete_secret(const Args& args, CommandContext& ctx);
// probe_credential_store → {arch, platform, store}; never fails.
Result<json> cmd_probe_credential_store(const Args& args, CommandContext& ctx);

}  // namespace lark
