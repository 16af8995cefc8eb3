#include "cli/call_command.h"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>

#include "lib/dispatcher.h"

namespace lark {
namespace {

constexpr const char* kUsage = "usage: larkwell-studio call NAME [ARGS]   (ARGS: a JSON object, @PATH or -)\n";

// Writes each event as one line as soon as it is emitted.
class StdoutEventSink final : public EventSink {
 public:
  void emit(std::string_view event, const json& payload) override {
    std::string line = to_text(json{{"event", event}, {"payload", payload}});
    line += '\n';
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

bool read_all(std::istream& in, std::string& out) {
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

}  // namespace

int call_main(int argc, char** argv) {
  if (argc < 1 || argc > 2) return usage_error(argc < 1 ? "missing command name" : "too many arguments");
  const std::string name = argv[0];
  std::string text = "{}";
  if (argc == 2) {
    std::string spec = argv[1];
    if (spec == "-") {
      if (!read_all(std::cin, text)) return usage_error("cannot read standard input");
    } else if (!spec.empty() && spec[0] == '@') {
      std::ifstream file(spec.substr(1), std::ios::binary);
      if (!file || !read_all(file, text)) return usage_error("cannot read " + spec.substr(1));
    } else {
      text = spec;
    }
  }
  json args = parse_json(text);
  if (args.is_discarded() || !args.is_object()) return usage_error("ARGS must be a JSON object nested at most " + std::to_string(kMaxJsonDepth) + " levels deep");

  auto paths = make_platform_path_service();
  StdoutEventSink events;
  Result<json> answer = fail("");
  {
    TaskRuntime runtime;  // joined before the closing line, so no event can follow it
    Dispatcher dispatcher(*paths, events, runtime);
    answer = dispatcher.call(name, args);
  }
  std::string line = answer ? to_text(json{{"ok", *answer}}) : to_text(json{{"err", answer.error()}});
  line += '\n';
  std::lock_guard lock(events.mutex());
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return answer ? 0 : 1;
}

}  // namespace lark
