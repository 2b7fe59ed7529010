// Arithmetic modulo 10^(19 L) - 1 against GMP.
#include "engine/numbers/wrapped.h"

#include <gmp.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/kernels/transformkernels.h"
#include "engine/limbs_support.h"
#include "tuning.h"
#include "test_support.h"

namespace {

// The n limbs of value, 0 <= value < 10^(19 n), through its text.
limbs limbsof(const mpz_t value, std::size_t n) {
  const std::string digits = gmptext(value);
  EXPECT_LE(digits.size(), decdigits * n);
  const std::string text = std::string(decdigits * n - digits.size(), '0') + digits;
  limbs u(n);
  decread(u.data(), n, text.data());
  return u;
}

// -f x modulo 10^(19 L) - 1 in one pass, on threads that share it, against GMP: at zero, at the
// modulus less one, at random, and where the complement of the product's low limbs is less than
// its carry, so that taking the carry off borrows (f x = (c + 1) 10^(19 L) - d, 1 <= d <= c).
TEST(Wrapped, NegatedMultipleAgainstGmp) {
  std::mt19937_64 random(seed());
  SCOPED_TRACE("seed " + std::to_string(seed()));
  int borrows = 0;  // the borrowing cases found, which some lengths and factors have
  for (int threads : {1, 3, 8}) {
    const EngineInUse inuse({&portablekernels(), threads});
    for (const std::size_t length : {std::size_t{1}, std::size_t{2}, std::size_t{5}, 2 * decsharedpass + 7}) {
      mpz_t modulus;
      mpz_t power;
      mpz_inits(modulus, power, nullptr);
      mpz_ui_pow_ui(power, 10, 19 * length);
      mpz_sub_ui(modulus, power, 1);
      for (const declimb f : {declimb{5}, declimb{7}, declimb{11}, declimb{4000000000000000000}}) {
        std::vector<std::pair<std::string, limbs>> cases;
        cases.push_back({"zero", limbs(length, 0)});
        mpz_t x;
        mpz_init(x);
        mpz_sub_ui(x, modulus, 1);
        cases.push_back({"the modulus less one", limbsof(x, length)});
        cases.push_back({"random", makenumber(length, kind::random, random)});
        if (cases.back().second == limbs(length, decbase - 1)) cases.back().second[0] -= 1;
        // The borrowing case, where one exists below the modulus (sought at the short lengths).
        for (declimb c = 1; length <= 5 && c < f && c < 64; ++c) {
          for (declimb d = 1; d <= c; ++d) {
            mpz_mul_ui(x, power, c + 1);
            mpz_sub_ui(x, x, d);
            if (mpz_divisible_ui_p(x, f) == 0) continue;
            mpz_divexact_ui(x, x, f);
            if (mpz_cmp(x, modulus) < 0) {
              cases.push_back({"a borrow", limbsof(x, length)});
              ++borrows;
            }
            c = f;
            break;
          }
        }
        for (const auto& [name, value] : cases) {
          SCOPED_TRACE(name + ", " + std::to_string(length) + " limbs, f " + std::to_string(f) + ", " +
                       std::to_string(threads) + " threads");
          togmp(x, value);
          mpz_mul_ui(x, x, f);
          mpz_neg(x, x);
          mpz_mod(x, x, modulus);
          limbs got = value;
          wrapnegmul1(got.data(), length, f);
          EXPECT_EQ(got, limbsof(x, length));
        }
        mpz_clear(x);
      }
      mpz_clears(modulus, power, nullptr);
    }
  }
  EXPECT_GT(borrows, 0);
}

}  // namespace
