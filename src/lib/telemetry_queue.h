// The telemetry queue: usage events appended as JSON lines to "events-queue.jsonl" in the data
// directory and sent to the cloud in one batch per flush.
//
// Overlapping commands, in one process or several sharing the data directory, are kept apart by
// advisory locks on two lock files beside the queue: "events-queue.lock" guards the queue's
// content for the moment of an append, a read or a removal; "events-queue.flush.lock" lets one
// flush at a time read, send and remove. A flush removes exactly the bytes it read, so lines
// appended while it sends stay queued, and two flushes never send the same line.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "lib/command.h"

namespace lark {

inline constexpr const char* kQueueFile = "events-queue.jsonl";

// Appends one event line {"at","event","props"} to the queue in `dir`, creating both. Fails with
// the operating system's text; a failed append leaves no partial line behind.
Status append_event(const std::filesystem::path& dir, const std::string& event, const json& props);

// Sends every parseable queued line in `dir` to `base` + "/api/v1/events/batch" and removes what
// was read; returns the number of events sent (0 without a request when nothing is queued).
// Fails with the relay's text or "server rejected: {status}", keeping every line.
Result<std::size_t> flush_queue(const std::filesystem::path& dir, const std::string& base,
                                const std::optional<std::string>& token);

Result<json> cmd_track_event(const Args& args, CommandContext& ctx);
Result<json> cmd_flush_events(const Args& args, CommandContext& ctx);

}  // namespace lark
