// Each set of the transform's kernels against the portable one, pass by pass, on residues up to the
// largest each pass takes (4p - 1, or 2p - 1 for the inverse), at every distance the passes meet,
// with a tail past the vectors: the same residues modulo p, within the bounds the passes promise.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <utility>
#include <string>
#include <vector>

#include "engine/kernels/transformkernels.h"
#include "engine/numbers/decimal.h"
#include "engine/transform/primes.h"

namespace {

using residues = std::vector<std::uint64_t>;

// n residues below bound p: its edges first (0, p - 1, p, 2p - 1, and bound p - 1 and its
// neighbours), the rest at random, most of them in the top quarter of the range.
residues edgy(std::size_t n, std::uint64_t p, std::uint64_t bound, std::mt19937_64& random) {
  const std::uint64_t top = bound * p;
  const std::uint64_t edges[] = {0, p - 1, p, 2 * p - 1, top - 1, top - 2, top - 3, top - 4};
  residues x(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (i < 2 * std::size(edges)) {
      x[i] = edges[i % std::size(edges)] % top;
    } else {
      x[i] = random() % 4 == 0 ? random() % top : top - 1 - random() % (top / 4);
    }
  }
  return x;
}

// Runs pass on a copy of x with each set, and checks the result against the portable one's.
void compare(const transformkernels& set, const std::string& what, const residues& x, std::uint64_t p,
             std::uint64_t bound, const std::function<void(const transformkernels&, residues&)>& pass) {
  residues expected = x;
  residues actual = x;
  pass(portablekernels(), expected);
  pass(set, actual);
  for (std::size_t i = 0; i < x.size(); ++i) {
    ASSERT_LT(actual[i], bound * p) << what << ": residue " << i << " out of bounds";
    ASSERT_EQ(actual[i] % p, expected[i] % p) << what << ": residue " << i;
  }
}

// The forward levels of distance and distance / 2 on x[begin, end), in one pass where the set has
// one.
void forwardtwo(const transformkernels& k, residues& x, std::size_t begin, std::size_t end, std::size_t distance,
                const kernelfield& view) {
  if (k.forwardtwo != nullptr) {
    k.forwardtwo(x.data(), begin, end, distance, view);
    return;
  }
  kernelfield lower = view;
  lower.firstsegment *= 2;
  k.forwardpass(x.data(), begin, end, distance, view);
  k.forwardpass(x.data(), begin, end, distance / 2, lower);
}

// The inverse levels of distance / 2 and distance on x[begin, end), in one pass where the set has
// one.
void inversetwo(const transformkernels& k, residues& x, std::size_t begin, std::size_t end, std::size_t distance,
                const kernelfield& view) {
  if (k.inversetwo != nullptr) {
    k.inversetwo(x.data(), begin, end, distance, view);
    return;
  }
  kernelfield lower = view;
  lower.firstsegment *= 2;
  k.inversepass(x.data(), begin, end, distance / 2, lower);
  k.inversepass(x.data(), begin, end, distance, view);
}

TEST(Kernels, EverySetAgainstThePortableOneAtTheEdgesOfTheirBounds) {
  std::vector<const transformkernels*> sets;
  for (const transformkernels* set : {avx2kernels(), ifmakernels()}) {
    if (set != nullptr) sets.push_back(set);
  }
  if (sets.empty()) GTEST_SKIP() << "this processor runs the portable kernels only";
  const std::uint64_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 random(seed);
  constexpr std::size_t length = 1024 + 3 * 128;
  const transformkernels& earlier = currentkernels();
  for (const transformkernels* set : sets) {
    for (int prime = 0; prime < 4; ++prime) {
      // Both sets' tables: each set takes the multipliers of its width.
      usekernels(portablekernels());
      static_cast<void>(fieldfor(prime, length));
      usekernels(*set);
      const field& f = fieldfor(prime, length);
      usekernels(earlier);
      const std::uint64_t p = f.p;
      const std::string name = std::string(set->name) + ", prime " + std::to_string(prime);
      for (std::size_t distance : {1, 2, 4, 8, 16, 64, 512}) {
        for (std::size_t firstsegment : {0, 1, 6}) {
          kernelfield view = viewof(f);
          view.firstsegment = firstsegment;
          const std::string at = name + ", distance " + std::to_string(distance) + ", first segment " + std::to_string(firstsegment);
          // The whole array, and where there are blocks enough, an odd number of them from the
          // fourth: vectors cut short.
          std::vector<std::pair<std::size_t, std::size_t>> ranges{{0, 1024}};
          if (10 * distance < 1024) ranges.emplace_back(6 * distance, 1024 - 4 * distance);
          for (const auto& bounds : ranges) {
            const std::size_t begin = bounds.first;
            const std::size_t end = bounds.second;
            const std::string range = at + ", [" + std::to_string(begin) + ", " + std::to_string(end) + ")";
            compare(*set, "forward, " + range, edgy(1024, p, 4, random), p, 4,
                    [&](const transformkernels& k, residues& x) { k.forwardpass(x.data(), begin, end, distance, view); });
            compare(*set, "inverse, " + range, edgy(1024, p, 2, random), p, 2,
                    [&](const transformkernels& k, residues& x) { k.inversepass(x.data(), begin, end, distance, view); });
            if (distance < 2) continue;
            compare(*set, "two forward levels, " + range, edgy(1024, p, 4, random), p, 4,
                    [&](const transformkernels& k, residues& x) { forwardtwo(k, x, begin, end, distance, view); });
            compare(*set, "two inverse levels, " + range, edgy(1024, p, 2, random), p, 2,
                    [&](const transformkernels& k, residues& x) { inversetwo(k, x, begin, end, distance, view); });
          }
        }
      }
      const kernelfield view = viewof(f);
      const residues y = edgy(length + 5, p, 4, random);
      const kernelconstant scale = constantof(random() % p, p);
      compare(*set, "pointwise, " + name, edgy(length + 5, p, 4, random), p, 2,
              [&](const transformkernels& k, residues& x) { k.pointwise(x.data(), y.data(), x.size(), view, scale); });
      compare(*set, "radix-3, " + name, edgy(3 * 512, p, 4, random), p, 4, [&](const transformkernels& k, residues& x) {
        k.radix3(x.data(), 512, 512, view, f.omega, f.omegasquared);
      });
      compare(*set, "radix-3 on a piece, " + name, edgy(3 * 512, p, 4, random), p, 4,
              [&](const transformkernels& k, residues& x) {
                k.radix3(x.data() + 128, 136, 512, view, f.omega, f.omegasquared);
              });
      // A twist's powers with the multipliers of each set's width.
      residues powers(128 + length / 128);
      for (std::uint64_t& w : powers) w = random() % p;
      compare(*set, "twist, " + name, edgy(length, p, 4, random), p, 2, [&](const transformkernels& k, residues& x) {
        residues shoups(powers.size());
        for (std::size_t i = 0; i < powers.size(); ++i) {
          const kernelconstant c = constantof(powers[i], p);
          shoups[i] = k.multiplierbits == 52 ? c.shoup52 : c.shoup64;
        }
        k.twist(x.data(), x.size(), view, twisttable{powers.data(), shoups.data(), powers.data() + 128, shoups.data() + 128});
      });
    }
  }
}

// Each set's load of limbs, out of place and in place, against their residues taken limb by limb:
// limbs at the edges of 10^19 / 2 and of 2^63 and at random, on every prime, plain and
// balanced with either carry in, the top limb whole or not, with counts past whole vectors.
TEST(Kernels, LoadsGiveEachLimbsResidue) {
  std::vector<const transformkernels*> sets{&portablekernels()};
  for (const transformkernels* set : {avx2kernels(), ifmakernels()}) {
    if (set != nullptr) sets.push_back(set);
  }
  const std::uint64_t seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 random(seed);
  const std::uint64_t balancedfrom = decbase / 2;
  const std::uint64_t edges[] = {0, 1, balancedfrom - 1, balancedfrom, balancedfrom + 1, (std::uint64_t{1} << 63) - 1,
                                 std::uint64_t{1} << 63, decbase - 2, decbase - 1};
  for (int prime = 0; prime < 4; ++prime) {
    const kernelfield view = viewof(fieldfor(prime, 1024));
    const std::uint64_t p = view.p;
    for (std::size_t n : {1, 3, 4, 7, 8, 9, 16, 17, 100}) {
      std::vector<std::uint64_t> u(n);
      for (std::size_t i = 0; i < n; ++i) {
        u[i] = i < std::size(edges) && n > 16 ? edges[i] : random() % 3 == 0 ? edges[random() % std::size(edges)]
                                                                             : random() % decbase;
      }
      for (const bool balanced : {false, true}) {
        for (const std::uint64_t carry : {0, 1}) {
          for (const bool top : {false, true}) {
            std::vector<std::uint64_t> expected(n);
            for (std::size_t i = 0; i < n; ++i) {
              // u_i + c_i, at most 10^19, and 10^19 less where the digit is negative.
              const std::uint64_t v = u[i] + (!balanced ? 0 : i == 0 ? carry : u[i - 1] >= balancedfrom);
              const bool negative = balanced && u[i] >= balancedfrom && !(top && i + 1 == n);
              expected[i] = negative ? (v % p + p - decbase % p) % p : v % p;
            }
            for (const transformkernels* set : sets) {
              for (const bool inplace : {false, true}) {
                const std::string what = std::string(set->name) + ", prime " + std::to_string(prime) + ", " +
                                         std::to_string(n) + " limbs" + (balanced ? ", balanced, carry " : ", plain") +
                                         (balanced ? std::to_string(carry) + (top ? ", top" : ", not top") : "") +
                                         (inplace ? ", in place" : "");
                std::vector<std::uint64_t> x = inplace ? u : std::vector<std::uint64_t>(n, 7);
                set->load(x.data(), inplace ? x.data() : u.data(), n, balanced, carry, top, view);
                for (std::size_t i = 0; i < n; ++i) {
                  ASSERT_LT(x[i], 2 * p) << what << ": limb " << i;
                  ASSERT_EQ(x[i] % p, expected[i]) << what << ": limb " << i << " (" << u[i] << ")";
                }
              }
            }
          }
        }
      }
    }
  }
}

}  // namespace
