// The decimal root of five: Newton's iteration, the check, and the faults it must catch.
#include "engine/root/sqrt5.h"

#include <gmp.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/numbers/decimal.h"
#include "engine/product/products.h"
#include "engine/testhooks.h"
#include "engine/transform/levels.h"
#include "system/running/threads.h"
#include "test_support.h"

namespace {

// floor(sqrt(5) 10^(19 k)) by GMP, as decimal text.
std::string gmproot(std::size_t k) {
  mpz_t value;
  mpz_init(value);
  mpz_ui_pow_ui(value, 10, 38 * k);
  mpz_mul_ui(value, value, 5);
  mpz_sqrt(value, value);
  std::string text(mpz_sizeinbase(value, 10) + 2, '\0');
  mpz_get_str(&text[0], 10, value);
  text.resize(std::strlen(text.c_str()));
  mpz_clear(value);
  return text;
}

// The decimal text of r (len k + 1), whose top limb is 2.
std::string roottext(const bigblock<declimb>& r) {
  std::string text(r.size() * decdigits, '0');
  decwrite(&text[0], r.data(), r.size());
  return text.substr(text.find_first_not_of('0'));
}

// Limb counts across the Newton schedule's turns and the transform's lengths, and where the check's
// modulus takes a low part besides the wrapped one (1032, 4100; 1100 and 1150, of 78 and 128 limbs,
// up to an eighth of 1024; 1151, one limb past it, takes 2048 whole).
const std::size_t counts[] = {1,    2,    3,    4,    5,    7,    8,    9,    15,   16,   17,   31,
                              33,   47,   48,   49,   63,   64,   65,   100,  127,  129,  255,  257,
                              1000, 1023, 1025, 1032, 1100, 1150, 1151, 4095, 4097, 4100, 20000};

TEST(DecimalRoot, ProvenRootsEqualGmpsIntegerRoot) {
  for (std::size_t k : counts) {
    SCOPED_TRACE(std::to_string(k) + " limbs");
    bigblock<declimb> r;
    ASSERT_EQ(sqrt5limbs(r, k), rootoutcome::proven);
    ASSERT_EQ(r.size(), k + 1);
    EXPECT_EQ(r[k], 2u);
    EXPECT_TRUE(roottext(r) == gmproot(k)) << "the digits differ";
  }
}

// The check accepts the root and refuses its neighbours and roots with a limb changed anywhere; at
// 1032 and 1150 limbs its modulus has a low part of 10 and 128 limbs.
TEST(DecimalRoot, CheckRefusesAnythingButTheRoot) {
  std::mt19937_64 random(std::random_device{}());
  for (std::size_t k : {1, 2, 40, 1000, 1032, 1150}) {
    SCOPED_TRACE(std::to_string(k) + " limbs");
    bigblock<declimb> r;
    ASSERT_EQ(sqrt5limbs(r, k), rootoutcome::proven);
    EXPECT_TRUE(checksqrt5(r.data(), k));
    std::vector<declimb> wrong(r.data(), r.data() + r.size());
    decadd1(wrong.data(), wrong.data(), k + 1, 1);
    EXPECT_FALSE(checksqrt5(wrong.data(), k)) << "root + 1";
    wrong.assign(r.data(), r.data() + r.size());
    decsub1(wrong.data(), wrong.data(), k + 1, 1);
    EXPECT_FALSE(checksqrt5(wrong.data(), k)) << "root - 1";
    for (int trial = 0; trial < 5; ++trial) {
      wrong.assign(r.data(), r.data() + r.size());
      const std::size_t at = random() % k;
      wrong[at] = (wrong[at] + 1 + random() % (decbase - 1)) % decbase;
      EXPECT_FALSE(checksqrt5(wrong.data(), k)) << "limb " << at << " changed";
    }
  }
}

TEST(DecimalRoot, ForcedFaultsAreReported) {
  bigblock<declimb> r;
  rootfaults faults;
  faults.boundary = true;
  EXPECT_EQ(sqrt5limbs(r, 50, faults), rootoutcome::boundary);
  faults = {};
  faults.corrupt = true;
  EXPECT_EQ(sqrt5limbs(r, 50, faults), rootoutcome::failed);
}

// The model of the root's memory, which the checks before a long run take, against the bytes the
// root holds: never below them, and above by a small part, with the wrapped squares whole and by
// halves, on the primes the sizes take and on four in turn, and with the upper levels by columns on
// eight threads (never below, there), and in pieces past a longest transform of 1024. Each size runs
// twice, so that the transform's tables, which are kept, are grown before the bytes are counted.
TEST(DecimalRoot, FootprintCoversTheBlocksTheRootHolds) {
  for (const std::size_t longest : {std::size_t{0}, std::size_t{1024}})
  for (const bool columns : {false, true})
  for (const std::size_t fourfrom : {std::size_t{0}, std::size_t{64}})
  for (const std::size_t halvesfrom : {std::size_t{0}, std::size_t{4096}})
  for (std::size_t k : {1000, 1032, 4100, 20000, 100000, 400000}) {
    if (longest != 0 && (k > 100000 || columns)) continue;
    const ThreadsInUse inuse(columns ? 8 : threadsinuse());
    uselongesttransform(longest);
    usehalvesfrom(halvesfrom);
    usefourprimesfrom(fourfrom);
    usecolumnsfrom(columns ? 1 : 0);
    const struct restore {
      ~restore() {
        uselongesttransform(0);
        usehalvesfrom(0);
        usefourprimesfrom(0);
        usecolumnsfrom(0);
      }
    } restoring;
    SCOPED_TRACE(std::to_string(k) + " limbs" + (halvesfrom != 0 ? ", wrapped squares by halves from 4096" : "") +
                 (fourfrom != 0 ? ", four primes in turn from 64 limbs" : "") +
                 (columns ? ", the upper levels by columns on 8 threads" : "") +
                 (longest != 0 ? ", in pieces past 1024" : ""));
    bigblock<declimb> r;
    ASSERT_EQ(sqrt5limbs(r, k), rootoutcome::proven);
    r = bigblock<declimb>();
    resetblockpeak();
    const std::size_t before = blocksinuse().now;
    ASSERT_EQ(sqrt5limbs(r, k), rootoutcome::proven);
    const std::size_t held = blocksinuse().peak - before;
    const rootfootprint model = sqrt5footprint(k);
    EXPECT_GE(model.peakbytes, held);
    // By columns, how many workers overlap is the threads' timing: the model takes them all.
    if (!columns) {
      EXPECT_LE(model.peakbytes, held + held / 20) << "the model is more than 5 % above";
    }
  }
}

// From 10^9 places on, the root's longest square and product go by halves (the model shows it:
// below the root and one whole square of its check on four primes), and the length from which
// products go by halves is as it was after the root, whatever it was before.
TEST(DecimalRoot, LongestProductsGoByHalvesForTheRootAlone) {
  const std::size_t k = 52631579;                      // 10^9 places
  const std::size_t square = 3 * (std::size_t{1} << 24);  // the check's square, 3 2^24 long
  for (const std::size_t halvesfrom : {std::size_t{0}, std::size_t{4096}}) {
    usehalvesfrom(halvesfrom);
    const struct restore { ~restore() { usehalvesfrom(0); } } restoring;
    const std::size_t before = halvesfromnow();
    EXPECT_LT(sqrt5footprint(k).peakbytes, (k + 1 + 4 * square) * sizeof(declimb));
    EXPECT_EQ(halvesfromnow(), before);
  }
}

// Past the longest transform the model takes the pieces: from the old end of one transform's
// reach to the most limbs, its bytes a limb stay within a small band of those at the end of one
// transform's reach, and every size it counts fits 64 bits.
TEST(DecimalRoot, FootprintPastTheLongestTransform) {
  const std::size_t reach = (std::size_t{1} << 31) + (std::size_t{1} << 28) - 2;
  const double within = static_cast<double>(sqrt5footprint(reach).peakbytes) / static_cast<double>(reach);
  for (const std::size_t k : {reach + 1, std::size_t{52631578947}, maxrootlimbs}) {
    SCOPED_TRACE(std::to_string(k) + " limbs");
    const double perlimb = static_cast<double>(sqrt5footprint(k).peakbytes) / static_cast<double>(k);
    EXPECT_GT(perlimb, within * 0.9);
    EXPECT_LT(perlimb, within * 2.25);
  }
}

}  // namespace
