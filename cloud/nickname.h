// What a nickname may hold: text that shows as itself. Nothing that is invisible or changes how
// the text around it is drawn (control and format characters, direction overrides, separators),
// and at least one visible character, so that no name can pass for another or for nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lark::cloud {

// nullopt for an acceptable nickname (valid UTF-8, already trimmed), else the reason in Chinese.
std::optional<std::string> nickname_problem(std::string_view nickname);

}  // namespace lark::cloud
