/*
 * Walks a list of paths until one file can be opened and returns its trimmed text, with two ways
 * to report that none could.
 */
#include "managed_api/machine_id.hpp"

#include <fstream>
#include <iterator>

#include "lib/text.hpp"

namespace halvore::managed_api {

std::string read_machine_id(const std::vector<std::string>& paths) {
  // A blank file and no readable file both end as "" here.
  return try_read_machine_id(paths).value_or(std::string());
}

std::optional<std::string> try_read_machine_id(const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    std::ifstream in(path, std::ios::binary);
    if (!in) continue;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) continue;
    return std::string(text::trim_white_space(text));
  }
  return std::nullopt;
}

}  // namespace halvore::managed_api
