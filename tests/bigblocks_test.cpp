// Large blocks: reuse within a scope, blocks given back to the system outside it, and GMP's memory
// taken from here.
#include "bigblocks.h"

#include <gmp.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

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

// Whether the page at address holds memory.
bool resident(const void* address) {
  unsigned char resident = 0;
  void* page = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(address) & ~std::uintptr_t{4095});
  return ::mincore(page, 4096, &resident) == 0 && (resident & 1) != 0;
}

// Blocks below a mebibyte, live at once, given back in random order and asked for again: none
// overlaps another, each keeps what was written in it, and a block given back is reused.
TEST(BigBlocks, MediumBlocksStayApartAndAreReused) {
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  struct live {
    unsigned char* block;
    std::size_t size;
    unsigned char mark;
  };
  std::vector<live> blocks;
  const auto intact = [](const live& b) {
    for (std::size_t i = 0; i < b.size; i += 61) {
      if (b.block[i] != b.mark) return false;
    }
    return b.block[b.size - 1] == b.mark;
  };
  for (int step = 0; step < 400; ++step) {
    if (blocks.size() < 24 && (blocks.empty() || random() % 3 != 0)) {
      const std::size_t size = 4096 + random() % (mebibyte - 4096);
      const auto mark = static_cast<unsigned char>(step);
      auto* block = static_cast<unsigned char*>(bigallocate(size));
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(block) % 64, 0u);
      std::memset(block, mark, size);
      blocks.push_back({block, size, mark});
    } else {
      const std::size_t i = random() % blocks.size();
      const live gone = blocks[i];
      ASSERT_TRUE(intact(gone)) << "block of " << gone.size << " bytes at step " << step;
      blocks.erase(blocks.begin() + static_cast<std::ptrdiff_t>(i));
      bigrelease(gone.block, gone.size);
      // First fit: the span just given back holds the same request, so nothing above it is taken.
      auto* again = static_cast<unsigned char*>(bigallocate(gone.size));
      EXPECT_LE(again, gone.block) << "a block given back is reused";
      bigrelease(again, gone.size);
    }
  }
  for (const live& b : blocks) {
    EXPECT_TRUE(intact(b));
    bigrelease(b.block, b.size);
  }
}

// Blocks given back side by side serve a request for both; more blocks than the region holds come
// from elsewhere; and its pages far above what is in use go back to the system.
TEST(BigBlocks, MediumBlocksJoinOverflowAndGiveTheirPagesBack) {
  constexpr std::size_t size = 1000 * 1000;
  std::vector<char*> blocks;
  for (int i = 0; i < 80; ++i) {
    blocks.push_back(static_cast<char*>(bigallocate(size)));
    std::memset(blocks.back(), 1, size);
  }
  const std::size_t last = blocks.size() - 1;
  EXPECT_TRUE(blocks[last] > blocks[last - 1] + size || blocks[last] < blocks[last - 1])
      << "80 MB of blocks overflow the region into the heap";
  std::size_t side = 0;
  while (blocks[side + 1] != blocks[side] + size) ++side;  // two neighbours in the region
  bigrelease(blocks[side], size);
  bigrelease(blocks[side + 1], size);
  char* joined = static_cast<char*>(bigallocate(2 * size - 64));
  EXPECT_LE(joined, blocks[side]) << "two neighbours given back serve a request for both";
  bigrelease(joined, 2 * size - 64);
  const char* high = blocks[40];
  ASSERT_TRUE(resident(high));
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i != side && i != side + 1) bigrelease(blocks[i], size);
  }
  EXPECT_FALSE(resident(high)) << "pages far above the region's top are given back";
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
