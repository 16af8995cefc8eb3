/*
 * Routes a named call to its handler. dispatch finds the spec with find_command and decodes the
 * arguments. An event-loop command then runs through run_guarded at once, while a task command
 * runs it on the task runtime. run_guarded turns a thrown exception into an error prefixed with
 * the command name, and call wraps dispatch with a promise so a caller can block for the answer.
 */
#include "command/dispatcher.h"

#include <algorithm>
#include <exception>
#include <future>
#include <memory>
#include <string>

namespace lark {

Result<json> Dispatcher::run_guarded(const CommandSpec& spec, const Args& args) const {
  try {
    CommandContext ctx{paths_, events_};
    // E.g. a handler in "save" that throws std::runtime_error("disk full") answers "save: disk
    // full".
    return spec.handler(args, ctx);
  } catch (const std::exception& e) {
    return fail(std::string(spec.name) + ": " + e.what());
  } catch (...) {
    return fail(std::string(spec.name) + ": unexpected failure");
  }
}

const CommandSpec* find_command(std::span<const CommandSpec> table, std::string_view name) {
  // With duplicate names only the first entry counts: if its handler is null, the name is refused
  // even when a later duplicate has one.
  auto it = std::find_if(table.begin(), table.end(), [&](const CommandSpec& c) { return c.name == name; });
  if (it == table.end() || it->handler == nullptr) return nullptr;
  return &*it;
}

RunsOn Dispatcher::runs_on(std::string_view name) const {
  const CommandSpec* spec = find_command(table_, name);
  return spec ? spec->runs_on : RunsOn::EventLoop;
}

void Dispatcher::dispatch(std::string_view name, const json& args, Reply reply) const {
  const CommandSpec* spec = find_command(table_, name);
  if (spec == nullptr) {
    reply(fail("Command " + std::string(name) + " not found"));
    return;
  }
  auto decoded = decode_args(spec->name, spec->args, args);
  if (!decoded) {
    reply(decoded.take_error());
    return;
  }
  if (spec->runs_on == RunsOn::EventLoop) {
    reply(run_guarded(*spec, *decoded));
    return;
  }
  // The reply is shared with the task, so that it is still here to answer when the task cannot start.
  auto shared = std::make_shared<Reply>(std::move(reply));
  // The decoded Args are moved into the task so that they outlive this call; the lambda also
  // captures `this`, so the dispatcher must outlive the task.
  Status started = runtime_.spawn([this, spec, args = std::move(decoded).value(), shared] {
    (*shared)(run_guarded(*spec, args));
  });
  if (!started) (*shared)(fail(std::string(spec->name) + ": " + started.error()));
}

Result<json> Dispatcher::call(std::string_view name, const json& args) const {
  // std::function needs a copyable callable, so the promise is held through a shared_ptr; for a
  // task command, get() blocks until a worker thread sets the value.
  auto promise = std::make_shared<std::promise<Result<json>>>();
  auto answer = promise->get_future();
  dispatch(name, args, [promise](Result<json> r) { promise->set_value(std::move(r)); });
  return answer.get();
}

}  // namespace lark
