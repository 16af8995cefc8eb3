// Random (version 4) UUIDs in the lower-case hyphenated 8-4-4-4-12 form.
#pragma once

#include <string>

namespace lark {

std::string new_uuid_v4();

}  // namespace lark
