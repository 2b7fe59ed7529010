// Large blocks: carved from one region and reused, their pages kept within a scope and given back
// outside it, those the region cannot take from elsewhere, and GMP's memory taken from here.
#include "system/memory/bigblocks.h"

#include <gmp.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/root/rootdigits.h"

namespace {

constexpr std::size_t mebibyte = std::size_t{1} << 20;

// Whether the page at address is mapped (mincore fails with ENOMEM on unmapped memory).
bool mapped(const void* address) {
  unsigned char resident = 0;
  void* page = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(address) & ~std::uintptr_t{4095});
  return ::mincore(page, 4096, &resident) == 0 || errno != ENOMEM;
}

// Whether the page at address holds memory.
bool resident(const void* address) {
  unsigned char resident = 0;
  void* page = reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(address) & ~std::uintptr_t{4095});
  return ::mincore(page, 4096, &resident) == 0 && (resident & 1) != 0;
}

// A large block given back within a blockreuse keeps its pages for the next request; they go back
// to the system at the end of the scope, or at once outside one, all but 16 MiB above the blocks in
// use.
TEST(BigBlocks, ReuseKeepsThePagesOfBlocksGivenBackUntilItsEnd) {
  constexpr std::size_t size = 40 * mebibyte;
  char* block = nullptr;
  {
    const blockreuse reusing;
    block = static_cast<char*>(bigallocate(size));
    std::memset(block, 1, size);
    bigrelease(block, size);
    EXPECT_TRUE(resident(block + size - 1)) << "a block given back keeps its pages";
    char* again = static_cast<char*>(bigallocate(size));
    EXPECT_EQ(again, block) << "and serves the next request";
    EXPECT_EQ(again[size - 1], 1) << "without fresh pages";
    bigrelease(again, size);
  }
  EXPECT_FALSE(resident(block + size - 1)) << "the end of the scope gives the far pages back";
  block = static_cast<char*>(bigallocate(size));
  std::memset(block, 1, size);
  bigrelease(block, size);
  EXPECT_FALSE(resident(block + size - 1)) << "outside a scope they go back at once";
}

// Within a blockreuse given a limit its pages may not pass (here none may be kept), a block that
// no span holds, carved at the top, first gives the pages of the spans given back below it to the
// system, and so does a block carved in a span while the others hold pages; and a block carved
// anywhere gives back those above the top.
TEST(BigBlocks, ReuseWithinALimitGivesBackThePagesOfHoles) {
  constexpr std::size_t size = 40 * mebibyte;
  const blockreuse reusing(1);
  char* hole = static_cast<char*>(bigallocate(size));
  char* kept = static_cast<char*>(bigallocate(size));
  char* held = static_cast<char*>(bigallocate(size));
  std::memset(hole, 1, size);
  std::memset(kept, 2, size);
  std::memset(held, 5, size);
  bigrelease(hole, size);
  EXPECT_TRUE(resident(hole + size / 2)) << "a block given back keeps its pages until a block goes further";
  char* far = static_cast<char*>(bigallocate(5 * size));
  EXPECT_FALSE(resident(hole + size / 2)) << "a block carved at the top gives back the pages of the holes";
  EXPECT_TRUE(resident(kept + size / 2)) << "a block held keeps its pages";
  EXPECT_EQ(kept[size - 1], 2);
  bigrelease(kept, size);
  EXPECT_TRUE(resident(kept + size / 2)) << "a block given back keeps its pages until a block is carved";
  char* inhole = static_cast<char*>(bigallocate(size / 2));
  EXPECT_EQ(inhole, hole) << "first fit";
  EXPECT_FALSE(resident(kept + size / 2)) << "a block carved in a hole gives back the pages of the others";
  EXPECT_TRUE(resident(held + size / 2)) << "while a block held keeps its own";
  EXPECT_EQ(held[0], 5);
  std::memset(inhole, 6, size / 2);
  bigrelease(inhole, size / 2);
  std::memset(far, 3, 5 * size);
  bigrelease(far, 5 * size);
  EXPECT_TRUE(resident(far + 4 * size)) << "the pages above the top stay until the next block";
  char* small = static_cast<char*>(bigallocate(size / 4));
  EXPECT_FALSE(resident(far + 4 * size)) << "a block carved in a hole gives back the pages above the top";
  std::memset(small, 4, size / 4);
  bigrelease(small, size / 4);
  bigrelease(held, size);
}

// Blocks the region does not take come from elsewhere and go back there: large ones mapped whole
// and returned to the system, medium ones from the heap.
TEST(BigBlocks, BlocksTheRegionCannotTakeAreMappedOrFromTheHeap) {
  char* carved = static_cast<char*>(bigallocate(3 * mebibyte));
  fillregion(true);
  char* large = static_cast<char*>(bigallocate(3 * mebibyte));
  char* medium = static_cast<char*>(bigallocate(64 * 1024));
  fillregion(false);
  std::memset(large, 2, 3 * mebibyte);
  std::memset(medium, 3, 64 * 1024);
  bigrelease(carved, 3 * mebibyte);
  EXPECT_TRUE(mapped(carved)) << "a block of the region stays in its address space";
  bigrelease(large, 3 * mebibyte);
  EXPECT_FALSE(mapped(large)) << "a large block mapped whole is returned to the system";
  bigrelease(medium, 64 * 1024);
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

// Blocks given back side by side serve a request for both, and the region's pages far above what
// is in use go back to the system.
TEST(BigBlocks, MediumBlocksJoinAndGiveTheirPagesBack) {
  constexpr std::size_t size = 1000 * 1000;
  std::vector<char*> blocks;
  for (int i = 0; i < 80; ++i) {
    blocks.push_back(static_cast<char*>(bigallocate(size)));
    std::memset(blocks.back(), 1, size);
  }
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
    fillregion(true);  // memory the region has in reserve is no longer limited by the address space
    const rlimit limit{256 * mebibyte, 256 * mebibyte};
    ::setrlimit(RLIMIT_AS, &limit);
    mpz_t big;
    mpz_init(big);
    mpz_ui_pow_ui(big, 10, 4000000000UL);
  };
  EXPECT_EXIT(exhaust(), ::testing::ExitedWithCode(1), "^phi: out of memory\n$");
}

}  // namespace
