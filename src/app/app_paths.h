// The app_paths command: reports (and creates) the application's directories.
#pragma once

#include "command/command.h"

namespace lark {

Result<json> cmd_app_paths(const Args& args, CommandContext& ctx);

}  // namespace lark
