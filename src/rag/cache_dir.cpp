#include "rag/cache_dir.hpp"

#include "lib/poison_mutex.hpp"

namespace halvore::rag {

namespace {
PoisonMutex<std::optional<std::filesystem::path>>& slot() {
  static PoisonMutex<std::optional<std::filesystem::path>> s;
  return s;
}
}  // namespace

void init_cache_dir(std::filesystem::path dir) {
  auto g = slot().lock();
  // A slot left inconsistent by a failed holder keeps its old value.
  if (g.poisoned()) return;
  *g = std::move(dir);
}

std::optional<std::filesystem::path> cache_dir() {
  auto g = slot().lock();
  return *g;
}

}  // namespace halvore::rag
