// Asio's header comes first on purpose: a file like this one, which has
// included no standard header yet, is where Asio used to choose
// operator new/delete while the rest of the program chose aligned_alloc/free,
// so memory taken in one file was freed the other way in another.
#include <asio/detail/memory.hpp>

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(AsioMemory, EveryFileAllocatesAlignedMemoryTheSameWay) {
#if defined(ASIO_HAS_STD_ALIGNED_ALLOC)
  void* block = asio::aligned_new(64, 100);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 64, 0u);
  asio::aligned_delete(block);
#else
  FAIL() << "Asio chose operator new/delete in a file that includes it before any standard header";
#endif
}

}  // namespace
