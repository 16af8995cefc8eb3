// Stand-in until the window shell is built.
#include <cstdio>

#include "lib/run.h"

namespace lark {

int run(int, char**) {
  std::fputs("larkwell-studio: the window is not part of this build; use `larkwell-studio call NAME [ARGS]`\n", stderr);
  return 1;
}

}  // namespace lark
