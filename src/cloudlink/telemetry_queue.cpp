#include "cloudlink/telemetry_queue.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <system_error>

#include "cloudlink/cloud_relay.h"
#include "base/posix_file.h"
#include "base/utf8.h"

namespace lark {
namespace {

namespace fs = std::filesystem;

constexpr const char* kQueueLock = "events-queue.lock";
constexpr const char* kFlushLock = "events-queue.flush.lock";
constexpr std::uint64_t kFlushTimeoutSecs = 8;

// The bytes of `path` from `offset` on; empty when the file is missing or unreadable.
std::string read_from(const fs::path& path, std::size_t offset) {
  std::string text;
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return text;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && static_cast<std::size_t>(st.st_size) > offset)
    text.reserve(static_cast<std::size_t>(st.st_size) - offset);
  char buf[65536];
  for (off_t at = static_cast<off_t>(offset);;) {
    ssize_t n = ::pread(fd.get(), buf, sizeof buf, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return {};
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
    at += n;
  }
  return text;
}

std::int64_t now_ms() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return ms.count() < 0 ? 0 : ms.count();
}

// Removes the first `sent` bytes of the queue, keeping whatever was appended after they were
// read, and keeping the queue's permissions. A failure leaves them in place (already blanked, so
// they are not sent again) and says why.
Status remove_sent(const fs::path& dir, std::size_t sent) {
  auto lock = FileLock::acquire(dir / kQueueLock, 0666);
  if (!lock) return lock.take_error();
  const fs::path queue = dir / kQueueFile;
  std::string rest = read_from(queue, sent);
  if (rest.empty()) {
    std::error_code ec;
    fs::remove(queue, ec);
    if (ec) return fail(ec.message());
    return {};
  }
  struct stat st {};
  const unsigned mode = ::stat(queue.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
  return write_file_atomically(queue, rest, mode);
}

// Overwrites the bytes [from, to) of the queue, which `text` read, with blanks (line feeds stay),
// so that lines the cloud accepted are not sent again even if this process ends before the queue is
// compacted. Only the flush holding the flush lock changes the queue's start, and appends only add
// to its end, so the bytes are still where they were read.
void blank_sent(const fs::path& dir, const std::string& text, std::size_t from, std::size_t to) {
  if (to <= from) return;
  std::string blanks = text.substr(from, to - from);
  for (char& c : blanks) {
    if (c != '\n') c = ' ';
  }
  auto lock = FileLock::acquire(dir / kQueueLock, 0666);
  if (!lock) return;
  UniqueFd fd(::open((dir / kQueueFile).c_str(), O_WRONLY | O_CLOEXEC));
  if (!fd.valid()) return;
  // A failure leaves the lines in place; the compaction at the end of the flush still drops them.
  if (::pwrite(fd.get(), blanks.data(), blanks.size(), static_cast<off_t>(from)) < 0) return;
}

}  // namespace

Status append_event(const fs::path& dir, const std::string& event, const json& props) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(ec.message());
  std::string line = to_text(json{{"at", now_ms()}, {"event", event}, {"props", props.is_null() ? json::object() : props}});
  line += '\n';

  auto lock = FileLock::acquire(dir / kQueueLock, 0666);
  if (!lock) return lock.take_error();
  UniqueFd fd(::open((dir / kQueueFile).c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
  if (!fd.valid()) return fail(os_error_text(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(os_error_text(errno));
  const off_t size = st.st_size;
  // A line cut short by a crash must not swallow this one.
  char last = '\n';
  if (size > 0 && ::pread(fd.get(), &last, 1, size - 1) == 1 && last != '\n') line.insert(line.begin(), '\n');
  if (!write_all(fd.get(), line)) {
    const int err = errno;
    if (::ftruncate(fd.get(), size) != 0) {
      // Nothing more to do: the partial line will be skipped as unparseable.
    }
    return fail(os_error_text(err));
  }
  return {};
}

Result<std::size_t> flush_queue(const fs::path& dir, const std::string& base,
                                const std::optional<std::string>& token) {
  std::error_code ec;
  if (!fs::exists(dir / kQueueFile, ec)) return std::size_t{0};
  auto flushing = FileLock::acquire(dir / kFlushLock, 0666);
  if (!flushing) return flushing.take_error();
  std::string text;
  {
    auto lock = FileLock::acquire(dir / kQueueLock, 0666);
    if (!lock) return lock.take_error();
    text = read_from(dir / kQueueFile, 0);
  }
  if (trim_unicode_space(text).empty()) return std::size_t{0};

  static constexpr std::string_view kOpen = "{\"events\":[", kClose = "]}";
  std::string body(kOpen);
  std::size_t in_batch = 0;
  std::size_t batch_end = 0;  // bytes of `text` the batch being built accounts for
  std::size_t done = 0;       // bytes of `text` accepted by the cloud or skipped
  std::size_t sent = 0;
  Status failure;

  // Sends the batch; once accepted, its lines leave the queue before anything else is sent.
  auto send_batch = [&]() -> bool {
    if (in_batch == 0) return true;
    body += kClose;
    auto response = cloud_request(base, {"POST", "/api/v1/events/batch", token, std::move(body), kFlushTimeoutSecs});
    if (!response) {
      failure = response.take_error();
      return false;
    }
    if (response->status >= 300) {
      failure = fail("server rejected: " + std::to_string(response->status));
      return false;
    }
    blank_sent(dir, text, done, batch_end);
    done = batch_end;
    sent += in_batch;
    in_batch = 0;
    body.assign(kOpen);
    return true;
  };

  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    end = end == std::string::npos ? text.size() : end + 1;
    std::string_view line(text.data() + start, end - start);
    start = end;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (trim_unicode_space(line).empty()) continue;
    json value = parse_json(line);
    // Only event objects are sent; anything else, or an event too large for any batch, would be
    // refused again at every flush and hold the queue up for ever.
    if (!value.is_object()) continue;
    std::string event = to_text(value);
    if (kOpen.size() + event.size() + kClose.size() > kMaxBatchBytes) continue;
    if (in_batch == kMaxBatchEvents || body.size() + 1 + event.size() + kClose.size() > kMaxBatchBytes) {
      // The batch ends before this line; the skipped lines before it go with the batch.
      if (!send_batch()) break;
    }
    if (in_batch++ > 0) body += ',';
    body += event;
    batch_end = end;
  }
  if (failure.ok() && send_batch()) done = text.size();  // what follows the last event was skipped
  Status removed = done > 0 ? remove_sent(dir, done) : Status{};
  if (!failure.ok()) return failure.take_error();
  if (!removed) return fail("the sent events stay in the queue: " + removed.error());
  return sent;
}

Result<json> cmd_track_event(const Args& args, CommandContext& ctx) {
  auto dir = ctx.paths.data_dir();
  if (!dir) return dir.take_error();
  Status appended = append_event(*dir, args.str("event"), args.any("props"));
  if (!appended) return appended.take_error();
  return json(nullptr);
}

Result<json> cmd_flush_events(const Args& args, CommandContext& ctx) {
  auto dir = ctx.paths.data_dir();
  if (!dir) return dir.take_error();
  auto sent = flush_queue(*dir, cloud_base_from_env(), args.opt_str("token"));
  if (!sent) return sent.take_error();
  return json(*sent);
}

}  // namespace lark
