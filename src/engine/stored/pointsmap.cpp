/*
 * Builds the tables that turn a product's values at 2k - 1 points back into its coefficients. The
 * points are chosen first; the matrix of their powers is then inverted exactly in GMP rationals,
 * scaled to whole entries and stored sparsely by row, with the common denominator split into
 * powers of 2 and 5 and a rest. The first lookup makes the maps for all piece counts, and later
 * ones only index them.
 */
#include "engine/stored/pointsmap.h"

#include <gmp.h>

#include <array>
#include <cassert>
#include <memory>
#include <numeric>

#include "engine/stored/storedpoints.h"

namespace {

// The 2k - 1 points for k pieces, in the order of pointsmap (see pointsmap.h).
std::vector<std::array<declimb, 2>> pointsof(int k) {
  std::vector<std::array<declimb, 2>> inner;
  for (declimb height = 1; static_cast<int>(inner.size()) < 2 * k - 3; ++height) {
    for (declimb a = 1; a <= height; ++a) {
      if (std::gcd(a, height) != 1) continue;
      inner.push_back({a, height});
      if (a != height) inner.push_back({height, a});
    }
  }
  // Whole heights were gathered, so the sort lets the cut below drop only the highest points: for
  // k = 4, seven pairs become (1,1), (1,2), (2,1), (1,3), (2,3).
  std::sort(inner.begin(), inner.end(), [](const auto& x, const auto& y) {
    return std::max(x[0], x[1]) != std::max(y[0], y[1]) ? std::max(x[0], x[1]) < std::max(y[0], y[1]) : x < y;
  });
  inner.resize(static_cast<std::size_t>(2 * k - 3));
  inner.insert(inner.begin(), {0, 1});
  inner.push_back({1, 0});
  return inner;
}

// x^e for small naturals, exact.
declimb power(declimb x, int e) {
  // x^0 is 1 even for x = 0, which gives the rows of (0, 1) and (1, 0) their single 1.
  declimb p = 1;
  for (int i = 0; i < e; ++i) p *= x;
  return p;
}

// The points' map for k pieces: V inverted over the rationals (GMP's mpq), then D, M and its parts.
// Bounds, asserted: every row of M has absolute sum below 2^61 (2^60 for k = 8), so that a row's
// sum over limbs below 10^19 < 2^63.12 stays below 2^124.2, within 128 bits with room for a carry.
pointsmap makemap(int k) {
  const auto points = pointsof(k);
  const int size = 2 * k - 1;
  const int degree = 2 * k - 2;
  pointsmap map;
  map.k = k;
  for (int p = 1; p + 1 < size; ++p) {
    for (int i = 0; i < k; ++i) map.weights.push_back(power(points[p][0], i) * power(points[p][1], k - 1 - i));
  }
  // Gauss and Jordan on [V | I].
  const auto cells = static_cast<std::size_t>(size * 2 * size);
  const std::unique_ptr<mpq_t[]> a(new mpq_t[cells]);
  const auto at = [&](int r, int c) -> mpq_t& { return a[static_cast<std::size_t>(r * 2 * size + c)]; };
  for (int r = 0; r < size; ++r) {
    for (int c = 0; c < 2 * size; ++c) {
      mpq_init(at(r, c));
      if (c < size) {
        mpq_set_ui(at(r, c), power(points[r][0], c) * power(points[r][1], degree - c), 1);
      } else {
        mpq_set_ui(at(r, c), c - size == r ? 1 : 0, 1);
      }
    }
  }
  mpq_t f, t;
  mpq_inits(f, t, nullptr);
  for (int c = 0; c < size; ++c) {
    // The search needs no bound: no two points are proportional, so V is invertible and a pivot
    // exists.
    int pivot = c;
    while (mpq_sgn(at(pivot, c)) == 0) ++pivot;
    for (int j = 0; j < 2 * size; ++j) mpq_swap(at(c, j), at(pivot, j));
    mpq_inv(f, at(c, c));
    for (int j = 0; j < 2 * size; ++j) mpq_mul(at(c, j), at(c, j), f);
    for (int r = 0; r < size; ++r) {
      if (r == c || mpq_sgn(at(r, c)) == 0) continue;
      // A copy, since the loop below overwrites this cell with 0 at j = c.
      mpq_set(f, at(r, c));
      for (int j = 0; j < 2 * size; ++j) {
        mpq_mul(t, f, at(c, j));
        mpq_sub(at(r, j), at(r, j), t);
      }
    }
  }
  mpz_t d, e;
  mpz_inits(d, e, nullptr);
  mpz_set_ui(d, 1);
  for (int r = 0; r < size; ++r) {
    for (int c = size; c < 2 * size; ++c) mpz_lcm(d, d, mpq_denref(at(r, c)));
  }
  for (int r = 0; r < size; ++r) {
    map.rowstart.push_back(map.entries.size());
    declimb rowsum = 0;
    for (int c = 0; c < size; ++c) {
      // Exact, as d is a multiple of each denominator.
      mpz_divexact(e, d, mpq_denref(at(r, size + c)));
      mpz_mul(e, e, mpq_numref(at(r, size + c)));
      if (mpz_sgn(e) == 0) continue;
      assert(mpz_sizeinbase(e, 2) <= 61);
      const auto magnitude = static_cast<declimb>(mpz_get_ui(e));  // |e| < 2^61
      map.entries.push_back({static_cast<std::size_t>(c), magnitude, mpz_sgn(e) < 0});
      rowsum += magnitude;
    }
    assert(rowsum < declimb{1} << 61);
    static_cast<void>(rowsum);
  }
  // The closing end lets row j always be read as rowstart[j] to rowstart[j + 1].
  map.rowstart.push_back(map.entries.size());
  // A D of 12, say, gives twos = 2, odd = 3 and scale = 2^17 5^19.
  const mp_bitcnt_t twos = mpz_scan1(d, 0);
  mpz_tdiv_q_2exp(d, d, twos);
  int fives = 0;
  while (mpz_divisible_ui_p(d, 5) != 0) {
    mpz_divexact_ui(d, d, 5);
    ++fives;
  }
  assert(twos <= 19 && fives <= 19 && mpz_sizeinbase(d, 2) <= 62);
  map.scale = power(2, 19 - static_cast<int>(twos)) * power(5, 19 - fives);
  // Read before the inversion below overwrites d; the inverse exists because no factor 2 or 5 is
  // left.
  map.odd = mpz_get_ui(d);
  mpz_set_ui(e, decbase);
  mpz_invert(d, d, e);
  map.oddinverse = mpz_get_ui(d);
  mpz_clears(d, e, nullptr);
  mpq_clears(f, t, nullptr);
  // The array's owner frees only the array, not what GMP allocated for each cell.
  for (std::size_t i = 0; i < cells; ++i) mpq_clear(a[i]);
  return map;
}

}  // namespace

const pointsmap& mapfor(int k) {
  assert(k >= leastpoints && k <= mostpoints);
  // Initialised once even with concurrent first calls, and unchanged after, so returned references
  // stay valid.
  static const std::vector<pointsmap> maps = [] {
    std::vector<pointsmap> all;
    for (int j = leastpoints; j <= mostpoints; ++j) all.push_back(makemap(j));
    return all;
  }();
  return maps[static_cast<std::size_t>(k - leastpoints)];
}

