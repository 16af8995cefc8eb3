// larkwell-studio: the window by default; `call NAME [ARGS]` runs one command on the command line.
#include <cstring>

#include "cli/call_command.h"
#include "shell/run.h"

int main(int argc, char** argv) {
  if (argc >= 2 && std::strcmp(argv[1], "call") == 0) return lark::call_main(argc - 2, argv + 2);
  return lark::run(argc, argv);
}
