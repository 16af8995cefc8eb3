// The window shell: the one main window with the embedded interface, the command bridge and the
// event delivery. One implementation per platform, chosen in CMake (none in builds without it).
#pragma once

namespace lark {

struct WindowOptions {
  // Let WebKitWebDriver drive the window (its browser options pass `--automation`).
  bool automation = false;
};

// Opens the main window and runs the event loop until it closes; returns the exit status.
int run_window(const WindowOptions& options);

}  // namespace lark
