// Large blocks: reuse within a scope, blocks given back to the system outside it, and GMP's memory
// taken from here.
#include "bigblocks.h"

#include <gmp.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include "rootdigits.h"

namespace {

constexpr std::size_t mebibyte = std::size_t{1} << 20;

// Whether the page at address is mapped (mincore fails with ENOMEM on unmapped memory).
bool mapped(const void* address) {
  unsigned char resident = 0;
  void* page = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(address) & ~std::uintptr_t{4095});
  return ::mincore(page, 4096, &resident) == 0 || errno != ENOMEM;
}

TEST(BigBlocks, ReuseHandsBackKeptBlocksAndReturnsThemAtTheEnd) {
  char* first = nullptr;
  char* second = nullptr;
  {
    const blockreuse reusing;
    first = static_cast<char*>(bigallocate(8 * mebibyte));
    std::memset(first, 1, 8 * mebibyte);
    bigrelease(first, 8 * mebibyte);
    EXPECT_TRUE(mapped(first)) << "a block given back is kept";

    second = static_cast<char*>(bigallocate(3 * mebibyte));
    EXPECT_EQ(second, first) << "a smaller request takes the kept block";
    EXPECT_EQ(second[0], 1) << "its first pages stay as they were";
    bigrelease(second, 3 * mebibyte);
    EXPECT_TRUE(mapped(first + 7 * mebibyte)) << "given back whole, at its own length";

    char* larger = static_cast<char*>(bigallocate(16 * mebibyte));
    // The system may map the new block where the kept one was, with fresh pages.
    const bool inplace = first >= larger && first < larger + 16 * mebibyte;
    EXPECT_TRUE(inplace ? first[0] == 0 : !mapped(first)) << "a request no kept block holds returns them";
    bigrelease(larger, 16 * mebibyte);
    EXPECT_TRUE(mapped(larger));
    second = larger;
  }
  EXPECT_FALSE(mapped(second)) << "the end of the scope returns the kept blocks";
}

TEST(BigBlocks, ReuseKeepsTheTwoLongestBlocks) {
  const blockreuse reusing;
  char* blocks[3];
  const std::size_t sizes[3] = {8 * mebibyte, 4 * mebibyte, 6 * mebibyte};
  for (int i = 0; i < 3; ++i) blocks[i] = static_cast<char*>(bigallocate(sizes[i]));
  for (int i = 0; i < 3; ++i) bigrelease(blocks[i], sizes[i]);
  EXPECT_TRUE(mapped(blocks[0]));
  EXPECT_FALSE(mapped(blocks[1])) << "the shortest of three goes back to the system";
  EXPECT_TRUE(mapped(blocks[2]));
}

TEST(BigBlocks, LentBlockGivenBackAfterTheScopeIsReturnedWhole) {
  char* block = nullptr;
  {
    const blockreuse reusing;
    bigrelease(bigallocate(12 * mebibyte), 12 * mebibyte);
    block = static_cast<char*>(bigallocate(2 * mebibyte));
  }
  EXPECT_TRUE(mapped(block));
  bigrelease(block, 2 * mebibyte);
  EXPECT_FALSE(mapped(block));
  EXPECT_FALSE(mapped(block + 11 * mebibyte)) << "the pages beyond the request go too";
}

TEST(BigBlocks, GmpRunningOutOfMemoryEndsWithTheProgramsMessage) {
  const auto exhaust = [] {
    const rlimit limit{256 * mebibyte, 256 * mebibyte};
    ::setrlimit(RLIMIT_AS, &limit);
    mpz_t big;
    mpz_init(big);
    mpz_ui_pow_ui(big, 10, 4000000000UL);
  };
  EXPECT_EXIT(exhaust(), ::testing::ExitedWithCode(1), "^phi: out of memory\n$");
}

}  // namespace
