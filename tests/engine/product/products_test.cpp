// Products of decimal numbers by the transform, against GMP.
#include "engine/product/products.h"

#include <gmp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine/kernels/transformkernels.h"
#include "engine/limbs_support.h"
#include "engine/numbers/sharedpasses.h"
#include "engine/numbers/wrapped.h"
#include "engine/product/recombination.h"
#include "engine/testhooks.h"
#include "engine/transform/levels.h"
#include "engine/transform/primes.h"
#include "system/memory/bigblocks.h"
#include "test_support.h"

namespace {

// u squared modulo 10^(19 length) - 1 by GMP, as text.
std::string gmpsquarewrapped(const limbs& u, std::size_t length) {
  mpz_t a, modulus;
  mpz_inits(a, modulus, nullptr);
  togmp(a, u);
  mpz_mul(a, a, a);
  mpz_ui_pow_ui(modulus, 10, 19 * length);
  mpz_sub_ui(modulus, modulus, 1);
  mpz_mod(a, a, modulus);
  std::string text = gmptext(a);
  mpz_clears(a, modulus, nullptr);
  return text;
}

// How a plan takes a product, for the traces: "3 primes", "3 primes, balanced", "as the sizes take it".
std::string nameof(transformplan plan) {
  if (plan.primes == 0) return "as the sizes take it";
  return std::to_string(plan.primes) + " primes" + (plan.balanced ? ", balanced" : "");
}

// The transform at every length from 1 to 2^16 (four cache blocks) and at 3 2^15, fitting it
// exactly or just past the length below, with random, unbalanced, square and all-nines operands, on
// three primes with the limbs as they are and in balanced form, and on four.
TEST(Transform, ProductsAgainstGmpAtEveryLength) {
  std::mt19937_64 random(seed());
  SCOPED_TRACE("seed " + std::to_string(seed()));
  struct Shape {
    const char* name;
    kind k;
    bool square;
    int ratio;   // u has ratio times the limbs of v
    bool large;  // also past one cache block, on three primes
  };
  const Shape shapes[] = {
      {"random", kind::random, false, 1, true},
      {"unbalanced 3:1", kind::random, false, 3, false},
      {"square", kind::random, true, 1, false},
      {"all nines", kind::nines, false, 1, false},
      {"all nines squared", kind::nines, true, 1, true},
      {"sparse", kind::sparse, false, 1, false},
      // The short one within the first third or half, which the first level copies.
      {"short times long", kind::random, false, 15, true},
  };
  for (const enginesetup& setup : enginesetups()) {
    const EngineInUse inuse(setup);
    for (std::size_t length = 1; length <= (std::size_t{1} << 17); length *= 2) {
      for (const std::size_t total : {length, length / 2 + 1}) {  // n + m - 1
        // 2^17 only for the length 3 2^15 that its half takes.
        if (length == (std::size_t{1} << 17) && total == length) continue;
        for (const Shape& shape : shapes) {
          for (const transformplan plan : {transformplan{3, false}, transformplan{3, true}, transformplan{4, false}}) {
            const std::size_t sum = total + 1;
            std::size_t m = shape.square ? sum / 2 : std::max<std::size_t>(1, sum / (shape.ratio + 1));
            std::size_t n = shape.square ? m : sum - m;
            if (n == 0 || m == 0) continue;
            // Past one cache block (2^14), where the blocks are twisted, the shapes marked large on
            // three primes suffice: the rest differs from below only in the time GMP's text takes.
            const bool large = length > (std::size_t{1} << 14);
            if (large && (plan.primes == 4 || !shape.large)) continue;
            SCOPED_TRACE(std::string(shape.name) + ", " + std::to_string(n) + " x " + std::to_string(m) + " limbs, " +
                         nameof(plan));
            const limbs u = makenumber(n, shape.k, random);
            const limbs v = shape.square ? u : makenumber(m, shape.k, random);
            limbs w(n + m);
            decmulbytransform(w.data(), u.data(), n, shape.square ? u.data() : v.data(), m, plan);
            ASSERT_EQ(textof(w), gmpproduct(u, v)) << setup.name();
          }
        }
      }
    }
  }
}

// Products whose transforms run the levels above the cache blocks (2^15 residues) by columns, as
// long ones do, here from any length: from 2 to 8 rows, for lengths 2^k and 3 2^k, whole and in
// the pieces two threads share.
TEST(Transform, ProductsWithTheUpperLevelsByColumns) {
  std::mt19937_64 random(seed());
  SCOPED_TRACE("seed " + std::to_string(seed()));
  usecolumnsfrom(1);
  for (const enginesetup& setup : enginesetups()) {
    const EngineInUse inuse(setup);
    for (const std::size_t length :
         {std::size_t{1} << 16, std::size_t{3} << 16, std::size_t{1} << 17, std::size_t{1} << 18}) {
      for (const kind k : {kind::random, kind::nines}) {
        const std::size_t n = length / 2;
        SCOPED_TRACE(std::to_string(n) + " x " + std::to_string(n) + " limbs, " + setup.name());
        const limbs u = makenumber(n, k, random);
        const limbs v = makenumber(n, kind::random, random);
        limbs w(2 * n);
        decmul(w.data(), u.data(), n, v.data(), n);
        EXPECT_EQ(textof(w), gmpproduct(u, v));
        decmul(w.data(), u.data(), n, u.data(), n);
        EXPECT_EQ(textof(w), gmpproduct(u, u)) << "square";
      }
    }
    // Ranges of 4 and 8 rows: two and four column groups, which the threads share, against the
    // same products with the levels in place, and within the memory the model gives them.
    for (const std::size_t length : {std::size_t{3} << 18, std::size_t{1} << 19}) {
      const std::size_t n = length / 2;
      SCOPED_TRACE(std::to_string(n) + " x " + std::to_string(n) + " limbs, column groups, " + setup.name());
      const limbs u = makenumber(n, kind::random, random);
      const limbs v = makenumber(n, kind::nines, random);
      limbs bycolumns(2 * n);
      limbs inplace(2 * n);
      resetblockpeak();
      const std::size_t before = blocksinuse().now;
      decmul(bycolumns.data(), u.data(), n, v.data(), n);
      EXPECT_LE(blocksinuse().peak - before, mulfootprint(n, n, false).beside * sizeof(u64));
      usecolumnsfrom(0);
      decmul(inplace.data(), u.data(), n, v.data(), n);
      usecolumnsfrom(1);
      EXPECT_TRUE(bycolumns == inplace);
    }
  }
  usecolumnsfrom(0);
}

// Products and squares through decmul, on either side of the schoolbook threshold, and wrapped squares
// modulo 10^(19 L) - 1 against GMP's remainder, as the sizes take them (also as two of half the
// length), balanced on three primes and on four (in turn, also by halves in one block), of operands
// shorter than L, as long and longer (folded first, or as they are loaded).
TEST(Transform, WrappedSquaresAgainstGmp) {
  std::mt19937_64 random(seed());
  SCOPED_TRACE("seed " + std::to_string(seed()));
  for (const enginesetup& setup : enginesetups()) {
    const EngineInUse inuse(setup);
    for (std::size_t length : {1, 2, 4, 16, 64, 256, 4096, 3 << 16}) {
      for (const std::size_t n : {std::size_t{1}, length / 2 + 1, length, length + length / 16 + 1, 3 * length + 5}) {
        for (kind k : {kind::random, kind::nines}) {
          // At 3 2^16, whose thirds are twisted, one full-length square: GMP's text takes the time.
          if (length == (3 << 16) && (n != length || k != kind::random)) continue;
          // Operands longer than the modulus, folded first: a few lengths suffice.
          if (n > length && length != 64 && length != 4096) continue;
          SCOPED_TRACE(std::to_string(n) + " limbs squared modulo 10^(19 x " + std::to_string(length) + ") - 1" +
                       (k == kind::nines ? ", all nines" : ""));
          const limbs u = makenumber(n, k, random);
          const std::string expected = gmpsquarewrapped(u, length);
          // As the sizes take it, also as two squares of half the length from 256 on, and those on
          // four primes in turn (from the shortest operands on), joined in one block.
          const struct {
            const char* name;
            transformplan plan;
            std::size_t halvesfrom, fourfrom;
          } ways[] = {{"as the sizes take it", {}, 0, 0},
                      {"3 primes, balanced", {3, true}, 0, 0},
                      {"4 primes", {4, false}, 0, 0},
                      {"by halves", {}, 256, 0},
                      {"4 primes in turn", {}, 0, 1},
                      {"4 primes in turn, by halves", {}, 256, 1}};
          for (const auto& way : ways) {
            usehalvesfrom(way.halvesfrom);
            usefourprimesfrom(way.fourfrom);
            const std::size_t spare = 3;
            const bigblock<declimb> w = decsquarewrapped(length, u.data(), n, spare, way.plan);
            usehalvesfrom(0);
            usefourprimesfrom(0);
            ASSERT_GE(w.size(), length + spare);
            ASSERT_EQ(textof(limbs(w.data(), w.data() + length)), expected) << setup.name() << ", " << way.name;
          }
          limbs full(2 * n);
          decmul(full.data(), u.data(), n, u.data(), n);
          ASSERT_EQ(textof(full), gmpproduct(u, u)) << setup.name();
          const limbs v = makenumber(n + 3, kind::random, random);
          full.resize(2 * n + 3);
          decmul(full.data(), u.data(), n, v.data(), n + 3);
          ASSERT_EQ(textof(full), gmpproduct(u, v)) << setup.name() << ", times " << n + 3 << " limbs";
        }
      }
    }
  }
}

// Products and wrapped squares past a longest transform lowered to 1024, in pieces, against GMP:
// balanced operands just past it and far past it (Karatsuba's halves, odd lengths, halves in pieces
// again), operands of h + 1 limbs that take the parts, a short one times a long one (parts that
// fit whole), all nines (the largest sums), squares; wrapped squares by their halves, of operands as
// long as their modulus, shorter by one or two (an odd length, whose halves' square is shifted),
// shorter than its half, and longer than it (folded first). With the pieces by halves and four primes in
// turn too.
TEST(Transform, ProductsPastTheLongestTransformInPieces) {
  std::mt19937_64 random(seed());
  SCOPED_TRACE("seed " + std::to_string(seed()));
  const struct restore {
    ~restore() {
      uselongesttransform(0);
      usehalvesfrom(0);
      usefourprimesfrom(0);
    }
  } restoring;
  const struct {
    std::size_t n, m;  // m 0: a square
    kind k;
  } cases[] = {{513, 513, kind::random},  {600, 0, kind::nines},      {1501, 0, kind::nines}, {1025, 1023, kind::random},
               {4097, 4095, kind::nines}, {9001, 0, kind::random},    {6000, 3001, kind::random},
               {6000, 2999, kind::random}, {20000, 700, kind::random}, {5000, 100, kind::nines}};
  const std::vector<enginesetup> setups = enginesetups();
  for (const enginesetup& setup : {setups.front(), setups.back()}) {
    const EngineInUse inuse(setup);
    for (const std::size_t halvesfrom : {std::size_t{0}, std::size_t{256}})
    for (const std::size_t fourfrom : {std::size_t{0}, std::size_t{1}}) {
      // The threads' pieces once: the pool's hand-overs on so many short products take the time.
      if (setup.threads > 1 && (halvesfrom != 0 || fourfrom != 0)) continue;
      uselongesttransform(1024);
      usehalvesfrom(halvesfrom);
      usefourprimesfrom(fourfrom);
      for (const auto& c : cases) {
        const bool square = c.m == 0;
        SCOPED_TRACE(std::to_string(c.n) + (square ? " limbs squared" : " x " + std::to_string(c.m) + " limbs") +
                     (halvesfrom != 0 ? ", by halves from 256" : "") + (fourfrom != 0 ? ", four primes" : "") + ", " +
                     setup.name());
        const limbs u = makenumber(c.n, c.k, random);
        const limbs v = square ? u : makenumber(c.m, c.k, random);
        limbs w(u.size() + v.size());
        decmul(w.data(), u.data(), u.size(), square ? u.data() : v.data(), v.size());
        ASSERT_EQ(textof(w), gmpproduct(u, v));
        const bigblock<declimb> product =
            decproduct(v.data(), v.size(), square ? v.data() : u.data(), u.size());
        ASSERT_EQ(textof(limbs(product.data(), product.data() + w.size())), gmpproduct(u, v));
        if (!square) continue;
        for (const std::size_t length : {c.n - 7, c.n, c.n + 1, c.n + 2, 2 * c.n + 5}) {
          if (length <= 1024) continue;  // a transform's own
          SCOPED_TRACE("modulo 10^(19 x " + std::to_string(length) + ") - 1");
          const bigblock<declimb> wrapped = decsquarewrapped(length, u.data(), c.n, 2);
          ASSERT_EQ(textof(limbs(wrapped.data(), wrapped.data() + length)), gmpsquarewrapped(u, length));
        }
      }
    }
  }
}

// Products modulo 10^(19 L) + 1 against GMP's remainder, squares and products of two, in turn on three
// primes and on four, of operands shorter than L, as long and longer (folded first for each prime on
// three, or as they are loaded on four), all nines (the largest coefficients), and those that fold
// to 10^(19 L), which is -1: L + 1 limbs (whose top limb is taken apart) and longer (folded).
TEST(Transform, NegacyclicProductsAgainstGmp) {
  std::mt19937_64 random(seed());
  SCOPED_TRACE("seed " + std::to_string(seed()));
  for (const enginesetup& setup : enginesetups()) {
    const EngineInUse inuse(setup);
    for (std::size_t length : {16, 128, 1024, 1 << 15, 3 << 16}) {
      const struct {
        const char* name;
        std::size_t n, m;  // m 0: a square
      } cases[] = {{"L / 2 + 1 by L", length / 2 + 1, length}, {"L squared", length, 0},
                   {"2L + 1 squared", 2 * length + 1, 0},      {"3L + 1 squared", 3 * length + 1, 0},
                   {"2L + 1 by L + 3", 2 * length + 1, length + 3}};
      for (const auto& c : cases) {
        for (kind k : {kind::random, kind::nines}) {
          // The longest lengths once each: GMP's text takes the time.
          if (length >= (1 << 15) && (c.n != length || k != kind::random)) continue;
          const bool square = c.m == 0;
          const std::size_t n = c.n;
          SCOPED_TRACE(std::string(c.name) + " modulo 10^(19 L) + 1, L = " + std::to_string(length) +
                       (k == kind::nines ? ", all nines" : ""));
          const limbs u = makenumber(n, k, random);
          const limbs v = square ? u : makenumber(c.m, k, random);
          mpz_t a, b, modulus;
          mpz_inits(a, b, modulus, nullptr);
          togmp(a, u);
          togmp(b, v);
          mpz_mul(a, a, b);
          mpz_ui_pow_ui(modulus, 10, 19 * length);
          mpz_add_ui(modulus, modulus, 1);
          mpz_mod(a, a, modulus);
          for (const int primes : {0, 3, 4}) {
            const std::size_t spare = 3;
            const bigblock<declimb> w =
                decmulnegawrapped(length, u.data(), n, square ? u.data() : v.data(), v.size(), spare, primes);
            ASSERT_GE(w.size(), length + 1 + spare);
            ASSERT_EQ(textof(limbs(w.data(), w.data() + length + 1)), gmptext(a))
                << setup.name() << ", " << primes << " primes";
          }
          mpz_clears(a, b, modulus, nullptr);
        }
      }
    }
    for (std::size_t length : {16, 1024}) {
      // 10^(19 L) as L + 1 limbs, and with a zero limb above.
      limbs minusone(length + 1, 0);
      minusone[length] = 1;
      limbs longminusone(minusone);
      longminusone.push_back(0);
      const limbs v = makenumber(length, kind::random, random);
      const limbs longv = makenumber(2 * length + 1, kind::random, random);
      mpz_t a, modulus;
      mpz_inits(a, modulus, nullptr);
      mpz_ui_pow_ui(modulus, 10, 19 * length);
      mpz_add_ui(modulus, modulus, 1);
      const struct {
        const char* name;
        const limbs& u;
        const limbs& v;
      } cases[] = {{"-1 squared", minusone, minusone},
                   {"-1 squared, folded", longminusone, longminusone},
                   {"-1 by -1, folded", longminusone, minusone},
                   {"-1 by L limbs", minusone, v},
                   {"-1 by 2L + 1 limbs, folded", minusone, longv},
                   {"2L + 1 limbs by -1, folded", longv, longminusone}};
      for (const auto& c : cases) {
        togmp(a, c.u);
        mpz_t b;
        mpz_init(b);
        togmp(b, c.v);
        mpz_mul(a, a, b);
        mpz_mod(a, a, modulus);
        mpz_clear(b);
        for (const int primes : {0, 3, 4}) {
          const bigblock<declimb> w =
              decmulnegawrapped(length, c.u.data(), c.u.size(), c.v.data(), c.v.size(), 0, primes);
          EXPECT_EQ(textof(limbs(w.data(), w.data() + length + 1)), gmptext(a))
              << setup.name() << ", " << c.name << ", L = " << length << ", " << primes << " primes";
        }
      }
      mpz_clears(a, modulus, nullptr);
    }
  }
}

// Products taken as two of half the length (modulo 10^(19 h) - 1 and + 1, joined), forced from short
// lengths on, against GMP, in turn on three primes and on four, the first half by halves again where
// it can (on three primes or four, its operands folded): operands of h and h + 1 limbs (whose top
// limbs the halves take apart), one shorter, squares, products of L + 1 limbs, whose top limb comes
// from the lowest, and operands that fold to -1 in the first half's second half.
TEST(Transform, ProductsByHalvesAgainstGmp) {
  std::mt19937_64 random(seed());
  SCOPED_TRACE("seed " + std::to_string(seed()));
  usehalvesfrom(256);
  const struct restore {
    ~restore() {
      usehalvesfrom(0);
      usefourprimesfrom(0);
    }
  } restoring;
  for (const enginesetup& setup : enginesetups()) {
    const EngineInUse inuse(setup);
    for (std::size_t half : {128, 2048, 3 << 16}) {
      struct Case {
        const char* name;
        std::size_t n, m;
      };
      const Case cases[] = {{"h by h", half, half},
                            {"h + 1 by h", half + 1, half},
                            {"h by h + 1", half, half + 1},
                            {"h + 1 by h + 1, 2h + 2 limbs", half + 1, half + 1},
                            {"h + 1 by h - 3", half + 1, half - 3},
                            {"squared", half, half},
                            {"10^(19 h / 2) by h", half, half},
                            {"10^(19 h / 2) by itself", half, half},
                            {"10^(19 h / 2) squared", half, half}};
      for (const Case& c : cases) {
        for (kind k : {kind::random, kind::nines}) {
          // The longest length once: GMP's text takes the time.
          if (half == (3 << 16) && (k == kind::nines || c.n != half + 1 || c.m != half)) continue;
          const std::string name = c.name;
          const bool powered = name.compare(0, 2, "10") == 0;
          if (powered && k == kind::nines) continue;
          SCOPED_TRACE(name + ", h = " + std::to_string(half) + (k == kind::nines ? ", all nines" : ""));
          // 10^(19 h / 2), -1 modulo 10^(19 h / 2) + 1.
          limbs power(c.n, 0);
          power[half / 2] = 1;
          const limbs u = powered ? power : makenumber(c.n, k, random);
          const bool square = name == "squared" || name == "10^(19 h / 2) squared";
          const limbs v = name == "10^(19 h / 2) by itself" ? power : square ? u : makenumber(c.m, k, random);
          if (transformlength(c.n + c.m - 1) != 2 * half) continue;
          const std::string expected = gmpproduct(u, v);
          // On three primes (where the sizes take them), on four, and on four with the first half's
          // halves on three.
          const struct {
            const char* name;
            std::size_t fourfrom;
          } ways[] = {{"as the sizes take it", 0},
                      {"4 primes in turn", 1},
                      {"4 primes in turn, the first half's halves on 3", half / 2 + 1}};
          for (const auto& way : ways) {
            usefourprimesfrom(way.fourfrom);
            const bigblock<declimb> w = decproduct(u.data(), c.n, square ? u.data() : v.data(), c.m);
            usefourprimesfrom(0);
            ASSERT_EQ(textof(limbs(w.data(), w.data() + c.n + c.m)), expected) << setup.name() << ", " << way.name;
          }
        }
      }
    }
  }
}

// The plans: each limit is the bound of its form, floor((P - 1) / (10^19 - 1)^2) for the limbs as
// they are, and for balanced digits floor(4 beta / 10^38) - 3 with beta = floor(floor((P - 1) / 2) /
// 10^19) (10^19 - 1), or in turn floor(floor(29 (P - 1) / 64) / 10^19) (10^19 - 1), which the halves
// of the longest products on three primes, 3 2^23, stay within; and four primes carry the longest
// transform.
TEST(Transform, PrimeCountLimitsAreTheExactBounds) {
  mpz_t limit, base, product;
  mpz_inits(limit, base, product, nullptr);
  mpz_ui_pow_ui(base, 10, 19);
  mpz_set_str(product, primeproduct(3), 10);
  mpz_sub_ui(product, product, 1);
  mpz_sub_ui(limit, base, 1);
  mpz_mul(limit, limit, limit);
  mpz_fdiv_q(limit, product, limit);
  EXPECT_EQ(mpz_get_ui(limit), plainthreeprimelimit);
  // floor(4 beta / 10^38) - 3 for beta = floor(floor((P - 1) share / 2^bits) / 10^19) (10^19 - 1).
  const auto balancedlimit = [&](unsigned long share, unsigned long bits) {
    mpz_t beta, nines;
    mpz_inits(beta, nines, nullptr);
    mpz_sub_ui(nines, base, 1);
    mpz_mul_ui(beta, product, share);
    mpz_fdiv_q_2exp(beta, beta, bits);
    mpz_fdiv_q(beta, beta, base);
    mpz_mul(beta, beta, nines);
    mpz_mul_2exp(beta, beta, 2);
    mpz_fdiv_q(beta, beta, base);
    mpz_fdiv_q(beta, beta, base);
    const unsigned long bound = mpz_get_ui(beta) - 3;
    mpz_clears(beta, nines, nullptr);
    return bound;
  };
  EXPECT_EQ(balancedlimit(1, 1), threeprimelimit);
  EXPECT_EQ(balancedlimit(29, 6), threeinturnlimit);
  EXPECT_GE(threeinturnlimit, std::size_t{3} << 23);
  mpz_set_str(product, primeproduct(4), 10);
  mpz_sub_ui(product, product, 1);
  mpz_mul(base, base, base);
  mpz_fdiv_q(limit, product, base);
  EXPECT_GE(mpz_cmp_ui(limit, maxtransformlength), 0);
  mpz_clears(limit, base, product, nullptr);
  const struct {
    std::size_t shorter;
    int primes;
    bool balanced;
  } cases[] = {{plainthreeprimelimit, 3, false},
               {plainthreeprimelimit + 1, 3, true},
               {threeprimelimit, 3, true},
               {threeprimelimit + 1, 4, false}};
  for (const auto& c : cases) {
    const transformplan plan = planfor(c.shorter);
    EXPECT_EQ(plan.primes, c.primes) << c.shorter << " limbs";
    EXPECT_EQ(plan.balanced, c.balanced) << c.shorter << " limbs";
  }
}

// Either side of each limit, the square of (10^(19 n) - 1)^2 = 10^(38 n) - 2 10^(19 n) + 1: n - 1
// nines, an 8, n - 1 zeros and a 1 in base 10^19, with the largest coefficients of limbs as they
// are. At the balanced limit and past it, also the operands whose balanced digits are all near
// -10^19 / 2 or 10^19 / 2 below a top limb of 10^19, which give coefficients of either sign within a
// few of the largest, squared and multiplied, checked modulo two primes above 2^60 (a coefficient
// off by a multiple of the primes' product moves the result by a multiple of it times a power of
// ten, which neither divides); and the same at the limit of three primes in turn, by halves.
TEST(Transform, ProductsAtThePrimeCountLimits) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || !defined(NDEBUG)
  GTEST_SKIP() << "the operands of 14 to 28 million limbs take minutes in a debug or sanitized build";
#endif
  const std::uint64_t moduli[] = {(std::uint64_t{1} << 60) + 33, (std::uint64_t{1} << 61) - 1};
  // One set of arrays for every size: their first writes take as long as a product.
  limbs u(threeprimelimit + 1);
  limbs v(threeprimelimit + 1);
  limbs w(2 * threeprimelimit + 2);
  // Limbs of 10^19 / 2: digits of -10^19 / 2, then -10^19 / 2 + 1 with the carry from below.
  // Limbs of 10^19 / 2 - 1: digits of 10^19 / 2 - 1. The top limb 10^19 - 1 takes the carry.
  const auto fillextremes = [&](std::size_t n) {
    std::fill(u.begin(), u.begin() + n, decbase / 2);
    u[n - 1] = decbase - 1;
    std::fill(v.begin(), v.begin() + n, decbase / 2 - 1);
    v[n - 1] = decbase - 1;
  };
  // product (len 2n) against u (len n) times other (len n) modulo each of the moduli.
  const auto checkmoduli = [&](const declimb* product, const declimb* other, std::size_t n, bool square) {
    for (const std::uint64_t q : moduli) {
      const decwide expected = decwide{decmod(u.data(), n, q)} * decmod(other, n, q) % q;
      EXPECT_EQ(decmod(product, 2 * n, q), static_cast<std::uint64_t>(expected))
          << (square ? "square" : "product") << " modulo " << q;
    }
  };
  for (const std::size_t n : {plainthreeprimelimit, plainthreeprimelimit + 1, threeprimelimit, threeprimelimit + 1}) {
    const transformplan plan = planfor(n);
    SCOPED_TRACE(std::to_string(n) + " limbs, " + nameof(plan));
    std::fill(u.begin(), u.begin() + n, decbase - 1);
    decmul(w.data(), u.data(), n, u.data(), n);
    bool closedform = w[0] == 1;
    for (std::size_t i = 1; i < n && closedform; ++i) closedform = w[i] == 0;
    closedform = closedform && w[n] == decbase - 2;
    for (std::size_t i = n + 1; i < 2 * n && closedform; ++i) closedform = w[i] == decbase - 1;
    EXPECT_TRUE(closedform) << "all nines squared";
    if (n < threeprimelimit) continue;
    fillextremes(n);
    for (const bool square : {true, false}) {
      const declimb* const other = square ? u.data() : v.data();
      decmul(w.data(), u.data(), n, other, n);
      checkmoduli(w.data(), other, n, square);
    }
  }
  // By halves, three primes in turn at their limit: the second half's coefficients within a few of
  // the largest there.
  usehalvesfrom(std::size_t{1} << 26);
  const struct restore {
    ~restore() { usehalvesfrom(0); }
  } restoring;
  const std::size_t n = threeinturnlimit;
  SCOPED_TRACE(std::to_string(n) + " limbs by halves, three primes in turn");
  fillextremes(n);
  for (const bool square : {true, false}) {
    const declimb* const other = square ? u.data() : v.data();
    const bigblock<declimb> product = decproduct(u.data(), n, other, n);
    checkmoduli(product.data(), other, n, square);
  }
}

}  // namespace
