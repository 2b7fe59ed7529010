// The recombination of a product's residues into its limbs, all primes at once and one at a time,
// and Garner's digits on every kernel set.
#include "engine/product/recombination.h"
#include "engine/product/recombinationinturn.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "engine/kernels/transformkernels.h"
#include "engine/limbs_support.h"
#include "engine/transform/primes.h"
#include "test_support.h"

namespace {

// The recombination one prime at a time, on four primes and on three, gives back every coefficient
// below its bound (3P / 4 and 29P / 32) from its residues times C_i^-1 (below 4p, any multiple of p
// added; the first prime's in w), whatever top and the fractions held before:
// coefficients at the edges of that range, those whose sum of fractions lies just above a whole
// number (the smallest) or just below one (below multiples of P / p_i), and random ones, on one
// piece and on pieces whose edges fall amid them; and the largest in the lowest quarter alone.
TEST(Recombination, InTurnGivesBackEveryCoefficient) {
  using u128 = decwide;
  std::mt19937_64 random(seed());
  SCOPED_TRACE("seed " + std::to_string(seed()));
  mpz_t product, limit, c, sum, weight;
  mpz_inits(product, limit, c, sum, weight, nullptr);
  constexpr std::size_t count = 203;
  gmp_randstate_t state;
  gmp_randinit_default(state);
  gmp_randseed_ui(state, static_cast<unsigned long>(seed()));
  const struct {
    int primes;
    unsigned long share;  // of the bound, in 32nds of P
  } sets[] = {{4, 24}, {3, 29}};
  // Also the largest coefficients in the lowest quarter and none above, so that each piece above
  // takes a carry from below and the top one is all carry.
  for (const auto& set : sets) {
    for (const bool lowonly : {false, true}) {
      const int primes = set.primes;
      SCOPED_TRACE(std::to_string(primes) + " primes, " +
                   (lowonly ? "the largest below a quarter, zero above" : "edges and random"));
      togmp(product, limbs(productofprimes(primes), productofprimes(primes) + 4));
      mpz_mul_ui(limit, product, set.share);
      mpz_fdiv_q_2exp(limit, limit, 5);  // excluded
      std::vector<std::uint64_t> residues(4 * count);
      mpz_set_ui(sum, 0);
      mpz_set_ui(weight, 1);
      for (std::size_t j = 0; j < count; ++j) {
        if (lowonly) {
          mpz_set_ui(c, 0);
          if (j < count / 4) mpz_sub_ui(c, limit, 1);
        } else {
          switch (j % 8) {
            case 0: mpz_set_ui(c, j / 8); break;                                  // S just above Q = 0
            case 1: mpz_sub_ui(c, limit, 1 + j / 8); break;                       // the largest
            case 2:                                                               // just below P / p_i
              mpz_fdiv_q_ui(c, product, primelist[j / 8 % static_cast<std::size_t>(primes)].p);
              mpz_sub_ui(c, c, 1 + j / 8 % 3);
              break;
            case 3: mpz_fdiv_q_2exp(c, product, 1); break;                        // P / 2
            default: mpz_urandomm(c, state, limit); break;
          }
        }
        for (int i = 0; i < primes; ++i) {
          const std::uint64_t p = primelist[i].p;
          const auto part = static_cast<std::uint64_t>(u128{mpz_fdiv_ui(c, p)} * inturnfactor(i, primes) % p);
          residues[i * count + j] = part + p * (random() % 4);
        }
        mpz_addmul(sum, c, weight);
        mpz_ui_pow_ui(weight, 10, 19 * (j + 1));
      }
      for (const std::size_t pieces : {std::size_t{1}, std::size_t{2}, std::size_t{7}, count / 4}) {
        SCOPED_TRACE(std::to_string(pieces) + " pieces");
        limbs w(count + 4);
        std::vector<std::uint8_t> fractions(count);
        for (declimb& limb : w) limb = random() % decbase;
        for (std::uint8_t& f : fractions) f = static_cast<std::uint8_t>(random());
        std::copy(residues.begin(), residues.begin() + count, w.begin());
        for (int i = 0; i < primes; ++i) {
          addprimeinturn(w.data(), count, i == 0 ? w.data() : residues.data() + i * count, i, primes, fractions.data(),
                         w.data() + count, pieces);
        }
        ASSERT_EQ(textof(w), gmptext(sum));
      }
    }
  }
  gmp_randclear(state);
  mpz_clears(product, limit, c, sum, weight, nullptr);
}

// Garner's digits from every kernel, on residues at the edges of their range (0, p - 1, p, 2p - 1,
// 2p, 4p - 1) and at random, for three and four primes, over counts that leave a tail past the
// vectors: each set of digits must give back every residue, r0 + P_1 t1 + ... = r_i mod p_i, with
// t_i below p_i, and every kernel the portable one's digits.
TEST(Recombination, GarnerDigitsGiveBackTheResiduesOnEveryKernel) {
  using u128 = decwide;
  // Four primes below 2^50, p0 > p1 > p2 > p3 > p0 / 2, as the kernels take them.
  std::uint64_t p[4];
  mpz_t prime;
  mpz_init_set_ui(prime, (std::uint64_t{1} << 50) - (std::uint64_t{1} << 40));
  for (int i = 3; i >= 0; --i) {
    mpz_nextprime(prime, prime);
    p[i] = mpz_get_ui(prime);
  }
  mpz_clear(prime);
  const auto power = [](std::uint64_t a, std::uint64_t e, std::uint64_t m) {
    std::uint64_t result = 1;
    for (; e != 0; e >>= 1, a = static_cast<std::uint64_t>(u128{a} * a % m)) {
      if (e & 1) result = static_cast<std::uint64_t>(u128{result} * a % m);
    }
    return result;
  };
  const auto constant = [](std::uint64_t w, std::uint64_t m) {
    return kernelconstant{w, static_cast<std::uint64_t>((u128{w} << 64) / m),
                          static_cast<std::uint64_t>((u128{w} << 52) / m)};
  };
  garnerconstants g{};
  for (int i = 0; i < 4; ++i) g.p[i] = p[i];
  for (int i = 1; i < 4; ++i) {
    std::uint64_t product = 1;  // P_j mod p_i
    for (int j = 0; j < i; ++j) {
      product = static_cast<std::uint64_t>(u128{product} * (p[j] % p[i]) % p[i]);
      if (j + 1 < i) g.partial[i][j + 1] = constant(product, p[i]);
    }
    g.inverse[i] = constant(power(product, p[i] - 2, p[i]), p[i]);
  }
  std::mt19937_64 random(seed());
  SCOPED_TRACE("seed " + std::to_string(seed()));
  constexpr std::size_t count = 8 * 40 + 5;
  std::vector<std::uint64_t> residues(4 * count);
  for (int i = 0; i < 4; ++i) {
    const std::uint64_t edges[] = {0, p[i] - 1, p[i], 2 * p[i] - 1, 2 * p[i], 4 * p[i] - 1};
    for (std::size_t j = 0; j < count; ++j) {
      residues[i * count + j] = j < 36 ? edges[(i % 2 == 0 ? j / 6 : j) % 6] : random() % (4 * p[i]);
    }
  }
  std::vector<std::uint64_t> expected(4 * count);
  for (const int primes : {3, 4}) {
    portablekernels().garner(residues.data(), count, count, primes, g, expected.data(), count);
    for (std::size_t j = 0; j < count; ++j) {
      for (int i = 0; i < primes; ++i) {
        // r0 + P_1 t1 + ... + P_(primes - 1) t_(primes - 1) modulo p_i, by Horner's rule from the top.
        std::uint64_t value = 0;
        for (int d = primes - 1; d >= 0; --d) {
          const std::uint64_t digit = expected[d * count + j];
          ASSERT_LT(digit, p[d]) << "digit " << d << " at " << j;
          value = static_cast<std::uint64_t>((u128{value} * (p[d] % p[i]) + digit) % p[i]);
        }
        ASSERT_EQ(value, residues[i * count + j] % p[i]) << "residue " << i << " at " << j << ", " << primes;
      }
    }
    for (const enginesetup& setup : enginesetups()) {
      std::vector<std::uint64_t> digits(4 * count, 0);
      setup.kernels->garner(residues.data(), count, count, primes, g, digits.data(), count);
      digits.resize(static_cast<std::size_t>(primes) * count);
      EXPECT_EQ(digits, std::vector<std::uint64_t>(expected.begin(), expected.begin() + primes * count))
          << setup.name() << ", " << primes << " primes";
    }
  }
}

}  // namespace
