// The command surface: what one command is, and the table of all of them.
//
// Event-loop commands run on the caller's thread, one at a time; task commands run on the task
// runtime, any number at once. A handler returns its result or its error string and never throws
// (the dispatcher still catches, so that no exception escapes a call).
#pragma once

#include <span>
#include <string_view>

#include "lib/args.h"
#include "lib/event_sink.h"
#include "lib/json.h"
#include "lib/path_service.h"
#include "lib/result.h"

namespace lark {

enum class RunsOn { EventLoop, Task };

// What a running command may use. Both references outlive every call.
struct CommandContext {
  const PathService& paths;
  EventSink& events;
};

using Handler = Result<json> (*)(const Args& args, CommandContext& ctx);

struct CommandSpec {
  std::string_view name;
  RunsOn runs_on;
  std::span<const ArgSpec> args;
  Handler handler;  // null while the command is not built: it is refused like an unknown name
};

// Every command: the twenty-eight of the original surface, publishing, backups, diagnostics and
// the interface's preferences.
std::span<const CommandSpec> command_table();

// The command of that exact name (case-sensitive) that has a handler, or null.
const CommandSpec* find_command(std::string_view name);

}  // namespace lark
