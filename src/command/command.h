// The command surface: what one command is. The table of all of them is the app's (app/command_table.h).
//
// Event-loop commands run on the caller's thread, one at a time; task commands run on the task
// runtime, any number at once. A handler returns its result or its error string and never throws
// (the dispatcher still catches, so that no exception escapes a call).
#pragma once

#include <span>
#include <string_view>

#include "command/args.h"
#include "command/event_sink.h"
#include "base/json.h"
#include "command/path_service.h"
#include "base/result.h"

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

// The command of that exact name (case-sensitive) in `table` that has a handler, or null.
const CommandSpec* find_command(std::span<const CommandSpec> table, std::string_view name);

}  // namespace lark
