// Products of stored numbers at points, in each number of pieces, against GMP: lengths that the
// pieces divide and that they do not, v just long enough for a top piece, squares, and limbs of
// nines, whose values and coefficients are the largest the map and its carries take; on one thread
// and on three, whose pieces of positions pass their carries on.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/limbs_support.h"
#include "engine/stored/storedpoints.h"
#include "engine/stored/storedproducts.h"
#include "system/memory/bigblocks.h"
#include "system/running/threads.h"
#include "test_support.h"

namespace {

// The model of the scratch files pointsproduct holds for u (len n) * v (len m) in k pieces.
std::uint64_t modelof(std::uint64_t n, std::uint64_t m, bool square, int k, std::uint64_t memory) {
  std::vector<std::uint64_t> scratch;
  for (const pointsshape& s : pointsproducts(n, m, square, k)) {
    scratch.push_back(storedmulscratch(s.n, s.m, s.square, memory));
  }
  return pointsscratch(n, square, k, scratch);
}

TEST(StoredPoints, ProductsAgainstGmp) {
  std::mt19937_64 random(seed());
  // With 1 MiB, the values' products of about 3000 limbs are taken in memory, and those of the
  // longest case (k = 8, q = 12500) in pieces again; the passes hold buffers of about 800 to 2000
  // limbs, so that every case crosses several.
  const StoredWork dir(minstoredmemory);
  struct shape {
    int k;
    std::size_t n, m;
  };
  std::vector<shape> shapes{{8, 100000, 100000}};
  for (int k = leastpoints; k <= mostpoints; ++k) {
    const std::size_t n = 3000 * static_cast<std::size_t>(k);
    shapes.push_back({k, n, n});
    shapes.push_back({k, n + 1, n - 5});
    // The shortest v with a top piece: one limb in it.
    const std::size_t q = pointspiece(n + 1, k);
    shapes.push_back({k, n + 1, (static_cast<std::size_t>(k) - 1) * q + 1});
  }
  for (const int threads : {1, 3}) {
    usethreads(threads);
    for (const shape s : shapes) {
      for (const kind pattern : {kind::random, kind::nines}) {
        SCOPED_TRACE("seed " + std::to_string(seed()) + ", " + std::to_string(threads) + " threads, " +
                     std::to_string(s.k) + " pieces, " + std::to_string(s.n) + " by " + std::to_string(s.m) +
                     (pattern == kind::nines ? ", nines" : ""));
        ASSERT_TRUE(pointsfit(s.n, s.m, s.k));
        const limbs u = makenumber(s.n, pattern, random);
        const limbs v = makenumber(s.m, pattern, random);
        const storednumber a = storedof(u, dir.work());
        const storednumber b = storedof(v, dir.work());
        for (const bool square : {false, true}) {
          if (square && s.n != s.m) continue;
          const storednumber w = makestored(dir.work(), s.n + (square ? s.n : s.m));
          resetblockpeak();
          resetscratchpeak();
          const std::uint64_t held = scratchheld().now;
          pointsproduct(spanof(w), spanof(a), square ? spanof(a) : spanof(b), s.k, dir.work());
          EXPECT_LE(blocksinuse().peak, blocksinuse().now + minstoredmemory);
          // The files beside w, which is written here for the first time.
          const std::uint64_t product = s.n + (square ? s.n : s.m);
          EXPECT_LE(scratchheld().peak - held, 8 * (product + modelof(s.n, s.m, square, s.k, minstoredmemory)));
          ASSERT_TRUE(textof(limbsof(spanof(w))) == gmpproduct(u, square ? u : v)) << (square ? "square" : "");
        }
      }
    }
  }
  usethreads(0);
}

}  // namespace
