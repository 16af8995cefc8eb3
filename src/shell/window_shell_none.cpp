// Builds without the window shell (LARK_BUILD_SHELL=OFF) still start, in the browser mode only.
#include <cstdio>

#include "shell/window_shell.h"

namespace lark {

int run_window(const WindowOptions&) {
  std::fputs("larkwell-studio: the window is not part of this build; use --serve for the browser mode\n", stderr);
  return 1;
}

}  // namespace lark
