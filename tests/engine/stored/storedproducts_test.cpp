// Products of numbers stored in scratch files, in pieces that fit a small memory, against GMP; and
// the passes over stored numbers at the edges of their pieces.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/limbs_support.h"
#include "engine/stored/storedproducts.h"
#include "system/memory/bigblocks.h"
#include "test_support.h"

namespace {

TEST(Stored, ProductsInPiecesAgainstGmp) {
  std::mt19937_64 random(seed());
  // With 1 MiB, products of about ten thousand limbs fit: longer ones take one or more levels of
  // halves, their middle product in memory where it fits and in pieces where not, or products at
  // points, and the unbalanced ones parts, in memory or balanced again; by halves alone too, as
  // where the disk lacks the room for points.
  const StoredWork dir(minstoredmemory);
  struct shape {
    std::size_t n, m;
  };
  for (const bool points : {true, false}) {
    usepointsproducts(points);
    for (const shape s : {shape{1, 1}, {9000, 9000}, {20001, 20001}, {20000, 19999}, {30000, 15001}, {40000, 7},
                          {50001, 3000}, {45000, 20000}, {60000, 60000}, {130000, 40000}, {150000, 140000}}) {
      for (const kind k : {kind::random, kind::nines}) {
        SCOPED_TRACE("seed " + std::to_string(seed()) + ", " + std::to_string(s.n) + " by " + std::to_string(s.m) +
                     (k == kind::nines ? ", nines" : "") + (points ? "" : ", by halves alone"));
        const limbs u = makenumber(s.n, k, random);
        const limbs v = makenumber(s.m, k, random);
        const storednumber a = storedof(u, dir.work());
        const storednumber b = storedof(v, dir.work());
        // The passes' buffers and the products in memory stay within the work's memory.
        // The products in memory told as they are taken add up to the model's.
        storedwork counted = dir.work();
        std::uint64_t units = 0;
        counted.leafdone = [&units](std::uint64_t n) { units += n; };
        resetblockpeak();
        const storednumber w = makestored(dir.work(), s.n + s.m);
        storedmul(spanof(w), spanof(a), spanof(b), counted);
        EXPECT_LE(blocksinuse().peak, blocksinuse().now + minstoredmemory);
        ASSERT_TRUE(textof(limbsof(spanof(w))) == gmpproduct(u, v));
        EXPECT_EQ(units, storedmulwork(s.n, s.m, false, minstoredmemory));
        units = 0;
        resetblockpeak();
        const storednumber square = makestored(dir.work(), 2 * s.n);
        storedmul(spanof(square), spanof(a), spanof(a), counted);
        EXPECT_LE(blocksinuse().peak, blocksinuse().now + minstoredmemory);
        ASSERT_TRUE(textof(limbsof(spanof(square))) == gmpproduct(u, u)) << "square";
        EXPECT_EQ(units, storedmulwork(s.n, s.n, true, minstoredmemory)) << "square";
      }
    }
  }
  usepointsproducts(true);
}

TEST(Stored, ScratchModelCoversThePieces) {
  // The model of the files a product makes: none where it fits, and for one that does not, at
  // least its halves' sums and product, and at most about three times its length by halves alone
  // (four for a product), four and a half at points.
  EXPECT_EQ(storedmulscratch(1000, 1000, true, minstoredmemory), 0u);
  for (const bool points : {true, false}) {
    usepointsproducts(points);
    for (const std::uint64_t n : {std::uint64_t{20001}, std::uint64_t{1} << 20, std::uint64_t{5263157895}}) {
      const std::uint64_t square = storedmulscratch(n, n, true, minstoredmemory);
      const std::uint64_t product = storedmulscratch(n, n, false, std::uint64_t{64} << 20);
      EXPECT_GE(square, (n + 1) / 2 * 3) << n;
      EXPECT_LE(square, (points ? 4.5 : 3) * static_cast<double>(n) + 64) << n;
      EXPECT_LE(product, (points ? 4.5 : 4) * static_cast<double>(n) + 64) << n;
    }
  }
  usepointsproducts(true);
}

TEST(Stored, PassesCarryAcrossTheirPieces) {
  // Pieces of 8192 limbs at 1 MiB: a carry out of one into the next, through limbs of nines, past
  // the end of the shorter operand and out of the top.
  const StoredWork dir(minstoredmemory);
  const std::size_t piece = storedpiece(dir.work());
  ASSERT_EQ(piece, 8192u);
  limbs nines(3 * piece + 5, decbase - 1);
  limbs one(piece + 1, 0);
  one[0] = 1;
  const storednumber w = storedof(nines, dir.work());
  const storednumber v = storedof(one, dir.work());
  EXPECT_EQ(storedaddto(spanof(w), spanof(v), dir.work()), 1u);
  EXPECT_EQ(textof(limbsof(spanof(w))), "0");
  EXPECT_EQ(storedsub(spanof(w), spanof(w), spanof(v), dir.work()), 1u);
  EXPECT_TRUE(limbsof(spanof(w)) == nines);
  const storednumber sum = makestored(dir.work(), nines.size());
  EXPECT_EQ(storedadd(spanof(sum), spanof(w), spanof(v), dir.work()), 1u);
  EXPECT_EQ(textof(limbsof(spanof(sum))), "0");
}

}  // namespace
