// The JSON files of config/, compiled in as text (name -> contents).
#pragma once

#include <string_view>
#include <utility>
#include <vector>

namespace halvore::config_data {
const std::vector<std::pair<std::string_view, std::string_view>>& files();
}
