// The seed files compiled into the program (see seed/): catalogue, spots, plans.
#pragma once

#include <string_view>

namespace lark::cloud {

std::string_view seed_catalogue();
std::string_view seed_spots();
std::string_view seed_plans();

}  // namespace lark::cloud
