// Start-up of the desktop program: opens the main window and runs its event loop until it closes.
#pragma once

namespace lark {

// Returns the process exit status.
int run(int argc, char** argv);

}  // namespace lark
