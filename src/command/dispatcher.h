// Dispatcher: the one entry through which the window, the browser mode, the command line and the
// tests call commands.
//
// dispatch() answers event-loop commands before it returns, on the calling thread; task commands
// are handed to the task runtime and answered later from a worker thread (the window marshals
// that answer back to its main thread). Every call is answered exactly once: unknown names,
// undecodable arguments and escaped exceptions become error strings.
#pragma once

#include <functional>
#include <string_view>

#include "command/command.h"
#include "command/task_runtime.h"

namespace lark {

class Dispatcher {
 public:
  using Reply = std::function<void(Result<json>)>;

  // Serves `table`, which outlives the dispatcher.
  Dispatcher(std::span<const CommandSpec> table, const PathService& paths, EventSink& events, TaskRuntime& runtime)
      : table_(table), paths_(paths), events_(events), runtime_(runtime) {}

  void dispatch(std::string_view name, const json& args, Reply reply) const;

  // Calls and waits for the answer, whichever way the command runs.
  Result<json> call(std::string_view name, const json& args) const;

  // How the named command runs; event loop for unknown names (they are refused on the spot).
  RunsOn runs_on(std::string_view name) const;

 private:
  Result<json> run_guarded(const CommandSpec& spec, const Args& args) const;

  std::span<const CommandSpec> table_;
  const PathService& paths_;
  EventSink& events_;
  TaskRuntime& runtime_;
};

}  // namespace lark
