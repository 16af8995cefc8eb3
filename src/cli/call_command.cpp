/*
 * Runs one command from the command line. call_main takes the command name and an optional
 * argument (inline JSON, @PATH or - for standard input), parses it as a JSON object and hands it
 * to a Dispatcher built on the command table. Events are written to standard output as they are
 * emitted, and the sink's mutex also guards the closing line, so it never interleaves with an
 * event line.
 */
#include "cli/call_command.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "app/command_table.h"
#include "command/dispatcher.h"
#include "base/posix_file.h"

namespace lark {
namespace {

constexpr const char* kUsage = "usage: larkwell-studio call NAME [ARGS]   (ARGS: a JSON object, @PATH or -)\n";

// Writes each event as one line as soon as it is emitted.
class StdoutEventSink final : public EventSink {
 public:
  void emit(std::string_view event, const json& payload) override {
    std::string line = to_text(json{{"event", event}, {"payload", payload}});
    line += '\n';
    // The line is built before locking, so only the write and flush are serialised and each line
    // reaches stdout whole.
    std::lock_guard lock(mu_);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
  }
  std::mutex& mutex() { return mu_; }

 private:
  std::mutex mu_;
};

int usage_error(const std::string& message) {
  std::cerr << "larkwell-studio call: " << message << "\n" << kUsage;
  return 2;
}

// Reads all of `fd` into `out`, refusing more than kMaxArgumentBytes (so that a device such as
// /dev/zero cannot make the read endless). Returns the reason on failure, empty on success.
std::string read_argument(int fd, std::string& out) {
  out.clear();
  struct stat st {};
  // A failed fstat is not an error; the read loop alone then enforces the limit. An oversized
  // regular file is refused before any byte is read.
  if (::fstat(fd, &st) == 0) {
    if (S_ISDIR(st.st_mode)) return "it is a directory";
    if (S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) > kMaxArgumentBytes) {
      return std::string("ARGS larger than ") + kMaxArgumentText;
    }
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error_text(errno);
    if (n == 0) return {};
    // Checked before appending, so out never exceeds kMaxArgumentBytes; a pipe or device that
    // produces more stops at the first chunk that would cross it.
    if (out.size() + static_cast<std::size_t>(n) > kMaxArgumentBytes) {
      return std::string("ARGS larger than ") + kMaxArgumentText;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
}

}  // namespace

int call_main(int argc, char** argv) {
  // argc counts only the words after "call": 1 is NAME alone, 2 is NAME with ARGS.
  if (argc < 1 || argc > 2) return usage_error(argc < 1 ? "missing command name" : "too many arguments");
  const std::string name = argv[0];
  std::string text = "{}";
  if (argc == 2) {
    std::string spec = argv[1];
    if (spec == "-") {
      std::string why = read_argument(STDIN_FILENO, text);
      if (!why.empty()) return usage_error("cannot read standard input: " + why);
    } else if (!spec.empty() && spec[0] == '@') {
      const std::string path = spec.substr(1);
      UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
      if (!file.valid()) return usage_error("cannot read " + path + ": " + os_error_text(errno));
      std::string why = read_argument(file.get(), text);
      if (!why.empty()) return usage_error("cannot read " + path + ": " + why);
    } else {
      text = spec;
    }
  }
  json args = parse_json(text);
  if (args.is_discarded() || !args.is_object()) return usage_error("ARGS must be a JSON object nested at most " + std::to_string(kMaxJsonDepth) + " levels deep");

  auto paths = make_platform_path_service();
  StdoutEventSink events;
  // Starts as a failure only to have a value; the dispatcher's answer replaces it inside the
  // block.
  Result<json> answer = fail("");
  {
    TaskRuntime runtime;  // joined before the closing line, so no event can follow it
    Dispatcher dispatcher(command_table(), *paths, events, runtime);
    answer = dispatcher.call(name, args);
  }
  // A successful command prints {"ok":RESULT}, a failed one {"err":MESSAGE}, the message being the
  // command's own error text.
  std::string line = answer ? to_text(json{{"ok", *answer}}) : to_text(json{{"err", answer.error()}});
  line += '\n';
  std::lock_guard lock(events.mutex());
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return answer ? 0 : 1;
}

}  // namespace lark
