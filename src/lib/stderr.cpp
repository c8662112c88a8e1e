/*
 * Sends a line and its line feed to standard error from one buffer, going on after a signal or a
 * partial write and giving up silently on other errors.
 */
#include "lib/stderr.hpp"

#include <unistd.h>

#include <cerrno>
#include <string>

namespace halvore {

void stderr_line(std::string_view text) {
  std::string line;
  line.reserve(text.size() + 1);
  line += text;
  line += '\n';
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace halvore
