// The telemetry queue: usage events appended as JSON lines to "events-queue.jsonl" in the data
// directory and sent to the cloud in batches when the front end flushes.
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

#include "command/command.h"

namespace lark {

inline constexpr const char* kQueueFile = "events-queue.jsonl";

// One request carries at most this many events and this many bytes of body, well within what the
// cloud accepts per batch, so that each request is quick even on a slow link.
inline constexpr std::size_t kMaxBatchEvents = 500;
inline constexpr std::size_t kMaxBatchBytes = 512 * 1024;

// Appends one event line {"at","event","props"} to the queue in `dir`, creating both. Fails with
// the operating system's text; a failed append leaves no partial line behind.
Status append_event(const std::filesystem::path& dir, const std::string& event, const json& props);

// Sends the queued event objects in `dir` to `base` + "/api/v1/events/batch" in batches of at
// most kMaxBatchEvents events and kMaxBatchBytes bytes, in file order; each accepted batch leaves
// the queue before the next is sent. Returns the number of events sent in all (0 without a request
// when nothing is queued). Lines that are not JSON objects, and events too large for a batch, are
// dropped. Fails with the relay's text or "server rejected: {status}" at the first refused batch,
// keeping that batch and everything after it.
Result<std::size_t> flush_queue(const std::filesystem::path& dir, const std::string& base,
                                const std::optional<std::string>& token);

Result<json> cmd_track_event(const Args& args, CommandContext& ctx);
Result<json> cmd_flush_events(const Args& args, CommandContext& ctx);

}  // namespace lark
