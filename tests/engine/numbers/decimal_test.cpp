// Decimal numbers' limb arithmetic, shared passes and text, against GMP.
#include "engine/numbers/decimal.h"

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
#include "test_support.h"

namespace {

// Runs the limb routines on numbers of limbs in base 10^19, lowest limb first, and compares every
// result with an independent one. Single-thread arithmetic is held against GMP, and the threaded
// passes are then held against those single-thread routines, so a fault in the latter should show
// in the first test. Reading, writing and the overlap test are checked against fixed values or the
// C library's formatting. Random operands come from one seed, put in the trace so that a failure
// can be repeated.
TEST(Decimal, LimbArithmeticAgainstGmp) {
  std::mt19937_64 random(seed());
  SCOPED_TRACE("seed " + std::to_string(seed()));
  for (std::size_t n : {1, 2, 7, 40}) {
    // One is padded to n limbs because each row's v is read at the same length as its u.
    limbs one(n, 0);
    one[0] = 1;
    // Nines and one sum to the base, limb by limb with the carry, and nines and nines past 2^64.
    const struct {
      const char* name;
      limbs u, v;
    } rows[] = {
        {"random", makenumber(n, kind::random, random), makenumber(n, kind::random, random)},
        {"nines and random", makenumber(n, kind::nines, random), makenumber(n, kind::random, random)},
        {"sparse and random", makenumber(n, kind::sparse, random), makenumber(n, kind::random, random)},
        {"nines and nines", makenumber(n, kind::nines, random), makenumber(n, kind::nines, random)},
        {"nines and one", makenumber(n, kind::nines, random), one},
    };
    for (const auto& row : rows) {
      SCOPED_TRACE(row.name);
      const limbs& u = row.u;
      const limbs& v = row.v;
      mpz_t a, b, c;
      mpz_inits(a, b, c, nullptr);
      togmp(a, u);
      togmp(b, v);

      // The extra limb takes the carry, so the text shows the whole sum: for n = 1, nines plus one
      // leaves w[0] = 0 and w[1] = 1, which reads as 10^19.
      limbs w(n + 1);
      w[n] = decadd(w.data(), u.data(), n, v.data(), n);
      mpz_add(c, a, b);
      EXPECT_EQ(textof(w), gmptext(c)) << "add, " << n << " limbs";

      // False for equal operands too, as in the row of nines and nines; the subtraction below then
      // takes u from v and gives zero either way.
      const bool ubigger = deccmp(u.data(), v.data(), n) > 0;
      EXPECT_EQ(ubigger, mpz_cmp(a, b) > 0);
      // u against 2v, and 2v + d for d in -1, 0, 1 against 2v, which runs down to the lowest limb.
      limbs twice(n + 1);
      twice[n] = decmul1(twice.data(), v.data(), n, 2);
      // u gets a zero top limb so that it has the same n + 1 limbs as twice.
      limbs ulong(u);
      ulong.push_back(0);
      mpz_mul_2exp(c, b, 1);
      // GMP promises only the sign of mpz_cmp, so it is brought to -1, 0 or 1 before comparing.
      EXPECT_EQ(deccmptwice(ulong.data(), v.data(), n), mpz_cmp(a, c) < 0 ? -1 : mpz_cmp(a, c) > 0 ? 1 : 0);
      EXPECT_EQ(deccmptwice(twice.data(), v.data(), n), 0) << "2v, " << n << " limbs";
      // In place, with no carry to lose: 2v + 1 is at most 2 10^(19 n) - 1, which fits n + 1
      // limbs.
      static_cast<void>(decadd1(twice.data(), twice.data(), n + 1, 1));
      EXPECT_EQ(deccmptwice(twice.data(), v.data(), n), 1) << "2v + 1, " << n << " limbs";
      // Takes 2v + 1 down to 2v - 1. No borrow leaves the top, as v is at least 1 in every row.
      static_cast<void>(decsub1(twice.data(), twice.data(), n + 1, 2));
      EXPECT_EQ(deccmptwice(twice.data(), v.data(), n), -1) << "2v - 1, " << n << " limbs";
      const limbs& big = ubigger ? u : v;
      const limbs& small = ubigger ? v : u;
      EXPECT_EQ(decsub(w.data(), big.data(), n, small.data(), n), 0u);
      // Still holds the sum's carry, which textof would read as part of the difference.
      w[n] = 0;
      mpz_sub(c, a, b);
      mpz_abs(c, c);
      EXPECT_EQ(textof(w), gmptext(c)) << "subtract, " << n << " limbs";

      // The high limb goes on top: for n = 1 and all nines, w[0] is 4999999999999999997 and w[1]
      // is 5000000000000000002.
      w[n] = decmul1(w.data(), u.data(), n, 5000000000000000003ULL);
      mpz_mul_ui(c, a, 5000000000000000003ULL);
      EXPECT_EQ(textof(w), gmptext(c)) << "multiply by a limb, " << n << " limbs";

      const declimb remainder = decdiv1(w.data(), u.data(), n, 2);
      w[n] = 0;
      mpz_fdiv_q_ui(c, a, 2);
      EXPECT_EQ(textof(w), gmptext(c)) << "halve, " << n << " limbs";
      EXPECT_EQ(remainder, mpz_fdiv_ui(a, 2));

      const std::uint64_t q = (std::uint64_t{1} << 61) - 1;
      EXPECT_EQ(decmod(u.data(), n, q), mpz_fdiv_ui(a, q));
      mpz_clears(a, b, c, nullptr);
    }
  }
}

// The linear passes shared between threads against their forms on one thread, on 1, 2, 3 and 8
// threads, at lengths where they split and with the operands whose carries and borrows run through
// every piece: all nines plus one, and a power of the base less one.
TEST(Decimal, SharedPassesAgreeWithTheirSerialForms) {
  std::mt19937_64 random(seed());
  SCOPED_TRACE("seed " + std::to_string(seed()));
  struct operands {
    const char* name;
    limbs u;
    limbs v;
  };
  for (int threads : {1, 2, 3, 8}) {
    // The same kernels throughout, so that only the number of threads changes between runs.
    const EngineInUse inuse({&portablekernels(), threads});
    for (std::size_t n : {decsharedpass - 1, decsharedpass, 3 * decsharedpass + 5}) {
      // The base to the power n - 1: taking one from it borrows through all the n - 1 zero limbs
      // up to the top one.
      limbs power(n, 0);
      power.back() = 1;
      const std::vector<operands> cases{
          {"random", makenumber(n, kind::random, random), makenumber(n, kind::random, random)},
          {"nines and one", makenumber(n, kind::nines, random), limbs{1}},
          {"a power of the base and one", power, limbs{1}},
          {"sparse", makenumber(n, kind::sparse, random), makenumber(n / 2 + 1, kind::sparse, random)},
      };
      for (const operands& c : cases) {
        // The second operand at its own length, at one limb, where the rest of u only passes on a
        // carry or borrow, and at a third of u.
        for (const std::size_t m : {c.v.size(), std::size_t{1}, n / 3}) {
          SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(n) + " limbs and " + std::to_string(m) + ", " +
                       std::to_string(threads) + " threads");
          limbs v(c.v);
          // Zeros fill v up to m limbs, so {1} at m = n / 3 is still one. Where m is shorter than
          // v, only v's low m limbs take part.
          v.resize(std::max(m, v.size()), 0);
          limbs want(n);
          // The shared pass works in place on a copy of u, while the serial one writes to an array
          // of its own.
          limbs got(c.u);
          const declimb carry = decadd(want.data(), c.u.data(), n, v.data(), m);
          EXPECT_EQ(decaddshared(got.data(), got.data(), n, v.data(), m), carry) << "add";
          EXPECT_EQ(got, want) << "add";
          const declimb borrow = decsub(want.data(), c.u.data(), n, v.data(), m);
          // The addition overwrote got, so u is put back first.
          got = c.u;
          EXPECT_EQ(decsubshared(got.data(), got.data(), n, v.data(), m), borrow) << "subtract";
          EXPECT_EQ(got, want) << "subtract";
        }
        limbs want(n);
        limbs got(n);
        EXPECT_EQ(decmul1shared(got.data(), c.u.data(), n, 5), decmul1(want.data(), c.u.data(), n, 5));
        EXPECT_EQ(got, want) << "multiply by 5";
        for (const declimb f : {declimb{5}, decbase - 1}) {
          const declimb carry = decmul1(want.data(), c.u.data(), n, f);
          // Turns the product into its nines' complement, limb by limb: a limb of 15 becomes
          // 9999999999999999984. The carry expected below stays that of the plain product.
          for (declimb& limb : want) limb = decbase - 1 - limb;
          EXPECT_EQ(decninemul1shared(got.data(), c.u.data(), n, f), carry) << "complement of a multiple, " << f;
          EXPECT_EQ(got, want) << "complement of a multiple, " << f;
        }
        for (const declimb f : {declimb{1}, declimb{4000000000000000000}, decbase - 1}) {
          got = c.v;
          // The multiple of u is taken from n limbs, and v may have just one.
          got.resize(n, 0);
          // Both forms update their first operand, so they must start from equal copies.
          want = got;
          EXPECT_EQ(decsubmul1shared(got.data(), c.u.data(), n, f), decsubmul1(want.data(), c.u.data(), n, f))
              << "subtract a multiple, " << f;
          EXPECT_EQ(got, want) << "subtract a multiple, " << f;
        }
        dechalveshared(got.data(), c.u.data(), n);
        static_cast<void>(decdiv1(want.data(), c.u.data(), n, 2));
        EXPECT_EQ(got, want) << "halve";
        decnineshared(got.data(), c.u.data(), n);
        for (std::size_t i = 0; i < n; ++i) want[i] = decbase - 1 - c.u[i];
        EXPECT_EQ(got, want) << "nines' complement";
        deccopyshared(got.data(), c.u.data(), n);
        EXPECT_EQ(got, c.u) << "copy";
        deczeroshared(got.data(), n);
        EXPECT_EQ(got, limbs(n, 0)) << "zero";
        got = c.u;
        decdownshared(got.data(), n);
        want = c.u;
        // Limb i takes limb i + 1, and the top limb keeps its old value, so the pass is expected
        // to leave that one alone.
        std::copy(want.begin() + 1, want.end(), want.begin());
        EXPECT_EQ(got, want) << "moved down one limb";
        for (const std::uint64_t q : {(std::uint64_t{1} << 61) - 1, std::uint64_t{1000000007}}) {
          EXPECT_EQ(decmodshared(c.u.data(), n, q), decmod(c.u.data(), n, q)) << "modulo " << q;
        }
      }
    }
  }
}

TEST(Decimal, TextRoundTrip) {
  const std::string text =
      "0000000000000000042"
      "1234567890123456789";
  limbs u(2);
  // The text runs from the highest limb down, 19 digits each, so the first group lands in u[1].
  decread(u.data(), 2, text.c_str());
  EXPECT_EQ(u[1], 42u);
  EXPECT_EQ(u[0], 1234567890123456789u);
  std::string back(38, ' ');
  decwrite(&back[0], u.data(), 2);
  EXPECT_EQ(back, text);
}

// Each limb's 19 digits against the C library's, at the powers of ten where a group of its digits
// may begin, and at random.
TEST(Decimal, LimbsWrittenAsTheLibraryWritesThem) {
  struct row {
    const char* name;
    declimb limb;
  };
  const row rows[] = {
      {"zero", 0},
      {"one", 1},
      {"10^8 - 1", 99999999},
      {"10^8", 100000000},
      {"10^9 - 1", 999999999},
      {"10^9", 1000000000},
      {"10^16 - 1", 9999999999999999ULL},
      {"10^16", 10000000000000000ULL},
      {"10^18 - 1", 999999999999999999ULL},
      {"10^18", 1000000000000000000ULL},
      {"10^19 - 1", decbase - 1},
      {"each digit its place", 1234567890123456789ULL},
      {"alternate nines", 9090909090909090909ULL},
  };
  const auto library = [](declimb limb) {
    char text[32];
    // Padded with zeros to 19 digits, the width of the largest limb, 10^19 - 1.
    std::snprintf(text, sizeof text, "%019llu", static_cast<unsigned long long>(limb));
    return std::string(text);
  };
  for (const row& r : rows) {
    std::string written(decdigits, ' ');
    decwrite(&written[0], &r.limb, 1);
    EXPECT_EQ(written, library(r.limb)) << r.name;
  }
  std::mt19937_64 random(seed());
  SCOPED_TRACE("seed " + std::to_string(seed()));
  limbs u(100000);
  // A 64-bit draw can exceed 10^19 - 1, the largest value a limb may have.
  for (declimb& limb : u) limb = random() % decbase;
  std::string written(decdigits * u.size(), ' ');
  decwrite(&written[0], u.data(), u.size());
  for (std::size_t i = 0; i < u.size(); ++i) {
    // The highest limb is written first, so group 0 is limb 99999. The assertion stops at the
    // first mismatch instead of reporting up to 100000.
    ASSERT_EQ(written.substr(decdigits * i, decdigits), library(u[u.size() - 1 - i])) << "limb " << i;
  }
}

// The overlap that the contracts' asserts test: spans that share a limb, and those that only meet.
TEST(Decimal, OverlapOfSpans) {
  // Only the addresses and lengths matter here: a + 3 and a, 4 limbs each, share limb 3, while a
  // and a + 4 share none.
  declimb a[8] = {};
  const struct {
    const char* name;
    const declimb* u;
    std::size_t n;
    const declimb* v;
    std::size_t m;
    bool overlap;
  } cases[] = {
      {"the same span", a, 4, a, 4, true},
      {"one limb in common at the end", a, 4, a + 3, 4, true},
      {"one limb in common at the start", a + 3, 4, a, 4, true},
      {"one inside the other", a, 8, a + 2, 1, true},
      {"meeting end to start", a, 4, a + 4, 4, false},
      {"meeting start to end", a + 4, 4, a, 4, false},
      {"an empty span inside", a, 8, a + 2, 0, false},
  };
  for (const auto& c : cases) EXPECT_EQ(decoverlap(c.u, c.n, c.v, c.m), c.overlap) << c.name;
}

}  // namespace
