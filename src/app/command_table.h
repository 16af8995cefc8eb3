// The table of every command: the one place that knows every part.
#pragma once

#include <span>

#include "command/command.h"

namespace lark {

// Every command: the twenty-eight of the original surface, publishing, backups, diagnostics and
// the interface's preferences.
std::span<const CommandSpec> command_table();

}  // namespace lark
