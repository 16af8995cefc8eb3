// The diagnostics of this machine, for the settings page and for bug reports: what the program is
// using right now, each fact read afresh. No secret ever appears in them: no stored secret, no
// Fernet key, and the user name and password of a proxy or cloud address are masked.
//
// Three commands, so that the page can show the quick local facts at once and the two checks that
// wait on another service when they answer. All run as tasks.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "command/command.h"

namespace lark {

// `url` with the user name and password before "@" replaced by "***".
std::string mask_credentials(std::string_view url);

struct ProxyChoice {
  std::optional<std::string> address;  // as configured, credentials included
  std::string variable;                // the environment variable it came from
};

// The proxy that libcurl takes from the environment for `url`: "{scheme}_proxy" (for schemes
// other than http also its upper-case form), else all_proxy / ALL_PROXY; none when the value is
// empty or no_proxy / NO_PROXY names the host ("*", the host itself or a domain it lies in).
ProxyChoice proxy_for_url(std::string_view url);

// Version, platform, data and log directories, the store's size and drafts, the backups, the cloud
// base, the proxy in effect for it and whether a Fernet key is configured. Never fails once the
// data directory is known; a store that cannot be read is reported in "database.error".
Result<json> cmd_diagnostics(const Args& args, CommandContext& ctx);

// Whether the cloud answers: one GET of the public plan list through the relay, given 5 seconds.
// {"base","elapsedMs","error","reachable","status"}; never fails.
Result<json> cmd_diagnostics_cloud(const Args& args, CommandContext& ctx);

// Where secrets go now, decided the way store_secret decides (a write to the system credential
// store, of the probe item): {"fallbackFile","fallbackFileExists","reason","store"} with store
// "keyring" or "file" and reason a Chinese sentence saying why.
Result<json> cmd_diagnostics_credential_store(const Args& args, CommandContext& ctx);

}  // namespace lark
