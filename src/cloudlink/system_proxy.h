// Which proxy the process environment names: HTTP_PROXY / http_proxy, else ALL_PROXY / all_proxy.
// Report only: the HTTP client does its own proxy discovery.
#pragma once

#include "command/command.h"

namespace lark {

// The proxy report {address, enabled, os}; never fails.
Result<json> cmd_detect_system_proxy(const Args& args, CommandContext& ctx);

}  // namespace lark
