// Start-up: the window when a display is there, the browser mode when asked for or when not.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "shell/run.h"
#include "shell/browser_server.h"
#include "shell/window_shell.h"

namespace lark {
namespace {

constexpr const char* kUsage =
    "usage: larkwell-studio [--automation]          open the window\n"
    "       larkwell-studio --serve [--port N]      serve the interface to a browser on 127.0.0.1\n"
    "       larkwell-studio call NAME [ARGS]        run one command\n";

// Accepts only a whole decimal number in 0..65535. "8080" gives 8080, while "80x" (end stops at
// x), "" (end equals text) and "-1" are refused. 0 is kept and, passed to bind, picks a free port.
bool parse_port(const char* text, int& port) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < 0 || value > 65535) return false;
  port = static_cast<int>(value);
  return true;
}

// A display counts as present when DISPLAY or WAYLAND_DISPLAY is set and non-empty; an empty
// variable counts as unset.
bool has_display() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

}  // namespace

int run(int argc, char** argv) {
  WindowOptions window;
  bool serve = false;
  int port = 0;
  // Arguments are read in order: a later --port overrides an earlier one, and the first bad
  // argument ends the run with status 2.
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (std::strcmp(arg, "--serve") == 0 || std::strcmp(arg, "--browser") == 0) {
      serve = true;
    } else if (std::strcmp(arg, "--port") == 0 && i + 1 < argc) {
      if (!parse_port(argv[++i], port)) {
        std::fprintf(stderr, "larkwell-studio: invalid port %s\n%s", argv[i], kUsage);
        return 2;
      }
    } else if (std::strncmp(arg, "--port=", 7) == 0) {
      if (!parse_port(arg + 7, port)) {
        std::fprintf(stderr, "larkwell-studio: invalid port %s\n%s", arg + 7, kUsage);
        return 2;
      }
    } else if (std::strcmp(arg, "--automation") == 0) {
      window.automation = true;
    } else if (std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    } else {
      std::fprintf(stderr, "larkwell-studio: unknown argument %s\n%s", arg, kUsage);
      return 2;
    }
  }
  // Without a display the window cannot open, so browser mode is used instead, and --automation
  // then has no effect.
  if (!serve && !has_display()) {
    std::fputs("larkwell-studio: no display; serving the interface to a browser instead\n", stderr);
    serve = true;
  }
  if (serve) return run_browser_mode(port);
  return run_window(window);
}

}  // namespace lark
