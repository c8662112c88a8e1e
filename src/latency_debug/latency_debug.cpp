#include "latency_debug/latency_debug.hpp"

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "app_log/log.hpp"
#include "app_log/utf8.hpp"

namespace halvore::latency_debug {

namespace {

bool is_true_word(std::string_view v) {
  if (v.size() != 4) return false;
  const char* word = "true";
  for (size_t i = 0; i < 4; ++i) {
    char c = v[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

// A variable whose value is not valid UTF-8 counts as unset.
const char* utf8_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !app_log::is_valid_utf8(v)) return nullptr;
  return v;
}

}  // namespace

bool enabled() {
  if (const char* v = utf8_env(LATENCY_ENV)) {
    std::string_view value = v;
    if (value == "1" || is_true_word(value)) return true;
  }
  const char* filter = utf8_env(LOG_FILTER_ENV);
  return filter != nullptr && std::strstr(filter, "info") != nullptr;
}

void log(const Fields& fields) {
  if (!enabled()) return;
  std::string line = "[latency]";
  for (const auto& [name, value] : fields) {
    line += ' ';
    line += name;
    line += '=';
    line += value;
  }
  app_log::info("halvore_lib::latency_debug", line);
  app_log::info("latency", line);
}

}  // namespace halvore::latency_debug
