// `larkwell-studio call NAME [ARGS]`: one command through the dispatcher, for scripts and tests.
//
// Prints each event as {"event":NAME,"payload":VALUE} while the command runs, then one closing
// line {"ok":RESULT} or {"err":"..."}. Exit status 0 after ok, 1 after err, 2 for a usage error.
#pragma once

namespace lark {

// argv holds the words after "call".
int call_main(int argc, char** argv);

}  // namespace lark
