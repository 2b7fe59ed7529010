// Squares of stored numbers modulo 10^(19 N) - 1, by halves in a small memory, against GMP; the
// differences taken modulo it; and the files a square makes against its model.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "engine/limbs_support.h"
#include "engine/stored/storedwrapped.h"
#include "system/memory/bigblocks.h"
#include "system/scratch/scratchfiles.h"

namespace {

// value mod (10^(19 N) - 1) as text.
std::string residuetext(mpz_t value, std::size_t length) {
  mpz_t modulus;
  mpz_init(modulus);
  mpz_ui_pow_ui(modulus, 10, 19 * length);
  mpz_sub_ui(modulus, modulus, 1);
  mpz_mod(value, value, modulus);
  mpz_clear(modulus);
  return gmptext(value);
}

// u mod (10^(19 N) - 1), or u^2 mod it where squared, as text.
std::string wrappedtext(const limbs& u, std::size_t length, bool squared = false) {
  mpz_t value;
  mpz_init(value);
  togmp(value, u);
  if (squared) mpz_mul(value, value, value);
  std::string text = residuetext(value, length);
  mpz_clear(value);
  return text;
}

TEST(StoredWrapped, SquaresAgainstGmp) {
  std::mt19937_64 random(seed());
  // In 1 MiB a whole square of about 9,000 limbs fits: 40,000 goes by halves three levels down,
  // 24,002 one level and then folds the whole square of its odd half, 30,001 folds its whole
  // square, 60,000 of 25,000 limbs wraps nothing, and 5,000 of 4,000 folds a square in memory.
  const StoredWork dir(minstoredmemory);
  struct shape {
    std::size_t length, n;
  };
  const std::size_t realistic = wrappedlength(100003, minstoredmemory);
  for (const shape s : {shape{5000, 4000}, {30001, 30001}, {60000, 25000}, {24002, 24002}, {40000, 40000},
                        {40000, 20001}, {realistic, 100001}}) {
    for (int pattern = 0; pattern < 4; ++pattern) {
      SCOPED_TRACE("seed " + std::to_string(seed()) + ", " + std::to_string(s.n) + " limbs modulo " +
                   std::to_string(s.length) + ", pattern " + std::to_string(pattern));
      limbs u = makenumber(s.n, pattern == 1 ? kind::nines : pattern == 2 ? kind::sparse : kind::random, random);
      const std::size_t h = s.length / 2;
      if (pattern == 3 && s.n > h + 1) {
        // u1 = u0 + 1 over u1's length: u0 - u1 is -1, whose square modulo 10^(19 h) + 1 is 1.
        for (std::size_t i = h; i < s.n; ++i) u[i] = u[i - h];
        if (u[h] < decbase - 1) ++u[h];
      } else if (pattern == 3 && s.n == h + 1) {
        // u1 = 1 and u0 = a - 1 for a with a1 = a0 + 1 at h / 2: the same a level down, in u0 + u1.
        const std::size_t g = h / 2;
        u[0] = std::max<declimb>(u[0], 1);
        for (std::size_t i = g; i < h; ++i) u[i] = u[i - g];
        if (u[g] < decbase - 1) ++u[g];
        --u[0];
        u[h] = 1;
      }
      const storednumber a = storedof(u, dir.work());
      const storednumber w = makestored(dir.work(), s.length);
      storedwork counted = dir.work();
      std::uint64_t units = 0;
      counted.leafdone = [&units](std::uint64_t n) { units += n; };
      resetblockpeak();
      resetscratchpeak();
      const std::uint64_t held = scratchheld().now;
      storedsquarewrapped(spanof(w), spanof(a), counted);
      // The products in memory told add up to the model's (all but the negacyclic square, which
      // the last pattern makes 1, untaken).
      const std::uint64_t work = storedsquarewrappedwork(s.length, s.n, minstoredmemory);
      if (pattern == 3) {
        EXPECT_LE(units, work);
      } else {
        EXPECT_EQ(units, work);
      }
      EXPECT_LE(blocksinuse().peak, blocksinuse().now + minstoredmemory);
      const std::uint64_t model = storedsquarewrappedscratch(s.length, s.n, false, minstoredmemory);
      EXPECT_LE(scratchheld().peak - held, 8 * model);
      EXPECT_LE(model, 7 * s.length + 64);
      const std::string wanted = wrappedtext(u, s.length, true);
      ASSERT_EQ(wrappedtext(limbsof(spanof(w)), s.length), wanted);
      // Its halves kept as they are made, then given back, the first and then both, as a run that
      // goes on from a checkpoint gives them: the same square.
      wrappedhalves halves;
      int made = 0;
      halves.kept = [&](const wrappedhalves&) { ++made; };
      {
        const storednumber kept = makestored(dir.work(), s.length);
        resetscratchpeak();
        const std::uint64_t before = scratchheld().now;
        storedsquarewrapped(spanof(kept), spanof(a), dir.work(), &halves);
        EXPECT_LE(scratchheld().peak - before, 8 * storedsquarewrappedscratch(s.length, s.n, true, minstoredmemory));
        ASSERT_EQ(wrappedtext(limbsof(spanof(kept)), s.length), wanted);
      }
      if (made == 0) continue;
      EXPECT_EQ(made, 2);
      for (const bool both : {true, false}) {
        if (!both) halves.s1 = storednumber();
        const storednumber again = makestored(dir.work(), s.length);
        storedsquarewrapped(spanof(again), spanof(a), dir.work(), &halves);
        EXPECT_EQ(made, both ? 2 : 3);
        ASSERT_EQ(wrappedtext(limbsof(spanof(again)), s.length), wanted) << (both ? "both halves" : "s2");
      }
    }
  }
}

// The join of the two halves, given back as a run that goes on from a checkpoint gives them: s2
// at 10^(19 h) (-1 modulo 10^(19 h) + 1) with s1 zero and not, s1 equal to s2 and just below it,
// each over several pieces of the pass, against the number that has both residues.
TEST(StoredWrapped, JoinsTheHalvesAtTheirEdges) {
  const StoredWork dir(minstoredmemory);
  std::mt19937_64 random(seed());
  for (const std::size_t h : {std::size_t{1}, std::size_t{7}, 2 * storedpiece(dir.work()) + 3}) {
    const limbs noise = makenumber(h, kind::random, random);
    limbs ones(h + 1, 0);
    ones[h] = 1;
    limbs lowbelow = noise;
    lowbelow[0] = lowbelow[0] > 0 ? lowbelow[0] - 1 : 1;
    struct halvespair {
      limbs s2, s1;
      const char* what;
    };
    limbs noisetop = noise;
    noisetop.push_back(0);
    const halvespair cases[] = {{ones, limbs(h, 0), "s2 at the top, s1 zero"},
                                {ones, makenumber(h, kind::random, random), "s2 at the top"},
                                {noisetop, noise, "s1 equal to s2"},
                                {noisetop, lowbelow, "s1 next to s2"},
                                {limbs(h + 1, 0), limbs(h, decbase - 1), "s1 at the modulus"},
                                {noisetop, makenumber(h, kind::nines, random), "s1 of nines"}};
    for (const halvespair& c : cases) {
      SCOPED_TRACE("seed " + std::to_string(seed()) + ", h " + std::to_string(h) + ": " + c.what);
      wrappedhalves halves;
      halves.s2 = storedof(c.s2, dir.work());
      halves.s1 = storedof(c.s1, dir.work());
      const storednumber u = storedof(makenumber(h + 1, kind::random, random), dir.work());
      const storednumber w = makestored(dir.work(), 2 * h);
      storedsquarewrapped(spanof(w), spanof(u), dir.work(), &halves);
      // X = s2 + (10^(19 h) + 1) ((s1 - s2) / 2 mod (10^(19 h) - 1)).
      mpz_t x, t, s2, minus, plus;
      mpz_inits(x, t, s2, minus, plus, nullptr);
      mpz_ui_pow_ui(plus, 10, 19 * h);
      mpz_sub_ui(minus, plus, 1);
      mpz_add_ui(plus, plus, 1);
      togmp(t, c.s1);
      togmp(s2, c.s2);
      mpz_sub(t, t, s2);
      mpz_add_ui(x, minus, 1);
      mpz_divexact_ui(x, x, 2);  // the inverse of 2 modulo 10^(19 h) - 1
      mpz_mul(t, t, x);
      mpz_mod(t, t, minus);
      mpz_mul(x, t, plus);
      mpz_add(x, x, s2);
      const std::string wanted = residuetext(x, 2 * h);
      mpz_clears(x, t, s2, minus, plus, nullptr);
      EXPECT_EQ(wrappedtext(limbsof(spanof(w)), 2 * h), wanted);
    }
  }
}

TEST(StoredWrapped, DifferencesModuloTheWrap) {
  // x = 10^(19 j) - 5 w modulo 10^(19 N) - 1 from w = (10^(19 j) - x) / 5 there: x of all but the
  // top limb, x past 10^(19 j) by 1 and below it (its sign told by a second pass), x of one or two
  // limbs, and w the modulus (x is 10^(19 j)); on two limbs, three, and three pieces and a few; and
  // the checksum of all but its top limb that the pass tells.
  const StoredWork dir(minstoredmemory);
  std::mt19937_64 random(seed());
  for (const std::size_t length : {std::size_t{2}, std::size_t{3}, 3 * storedpiece(dir.work()) + 5}) {
    mpz_t modulus, power, x, w, fifth;
    mpz_inits(modulus, power, x, w, fifth, nullptr);
    mpz_ui_pow_ui(modulus, 10, 19 * length);
    mpz_sub_ui(modulus, modulus, 1);
    mpz_set_ui(fifth, 5);
    ASSERT_NE(mpz_invert(fifth, fifth, modulus), 0);
    for (const std::size_t j : {std::size_t{0}, length / 2, length - 2, length - 1}) {
      mpz_ui_pow_ui(power, 10, 19 * j);
      limbs wide = makenumber(length - 1, kind::random, random);
      for (int c = 0; c < 9; ++c) {
        SCOPED_TRACE("seed " + std::to_string(seed()) + ", N " + std::to_string(length) + ", j " +
                     std::to_string(j) + ", case " + std::to_string(c));
        if (c < 7) {
          if (c < 2) togmp(x, wide);
          if ((c == 2 || c == 3) && j == length - 1) continue;  // past 10^(19 (N - 1))
          if (c == 2 || c == 3) mpz_add_ui(x, power, 1);
          if (c == 4 || c == 5) mpz_sub_ui(x, power, j > 0 ? 3 : 0);
          if (c == 6) mpz_set_ui(x, 1);
          if (c % 2 == 1) mpz_neg(x, x);
          mpz_sub(w, power, x);
          mpz_mul(w, w, fifth);
          mpz_mod(w, w, modulus);
        } else {
          mpz_set(w, modulus);
          mpz_set(x, power);
          if (j == length - 1) continue;
        }
        const storednumber stored = storedof(limbsoftext(gmptext(w), length), dir.work());
        const bool negative = storedwrapdifference(spanof(stored), 5, j, dir.work(), length - 1);
        EXPECT_EQ(negative, mpz_sgn(x) < 0);
        mpz_abs(x, x);
        EXPECT_EQ(gmptext(x), wrappedtext(limbsof(spanof(stored)), length));
        // The checksum the pass told, or the file's where it wrote the limbs again.
        wordsum wanted;
        wanted.take(limbsoftext(gmptext(x), length).data(), length - 1);
        EXPECT_EQ(stored.file->checksum(length - 1), wanted.value());
      }
    }
    mpz_clears(modulus, power, x, w, fifth, nullptr);
  }
}

}  // namespace
