// The points at which products are valued (see storedpoints.h) and the linear map that finds a
// product's coefficients from the values' products, made once for each number of pieces with GMP's
// rationals.
#pragma once

#include <cstddef>
#include <vector>

#include "engine/numbers/decimal.h"

// The points and the linear map for k pieces. The values are taken at 2k - 1 points: (0, 1) first,
// (1, 0) last, the inner points between, each a coprime pair (a, b) of height max(a, b) as low as
// can be (the lower heights keep the map's entries small). A value at (a, b) is r = sum c_j a^j
// b^(2k-2-j): with V the matrix of these rows, c = V^-1 r, and D c = M r for D the least natural
// that makes M = D V^-1 whole. D = 2^s 5^t d, d prime to 10, s, t <= 19, so that c = (D c) K / (B d)
// with K = 2^(19-s) 5^(19-t) < B = 10^19: a product by K, a shift by one limb and an exact
// division by d, each from the lowest limb up.
struct pointsmap {
  int k = 0;
  std::vector<declimb> weights;  // the inner points' a^i b^(k-1-i): 2k - 3 rows of k
  // M's entries other than 0, row j (for c_j) from rowstart[j]: for each, its column (the value it
  // takes), its magnitude and whether it is below 0.
  struct entry {
    std::size_t column;
    declimb magnitude;
    bool negative;
  };
  std::vector<entry> entries;
  std::vector<std::size_t> rowstart;  // 2k entries, the last the end
  declimb scale = 0;                  // K
  declimb odd = 0;                    // d
  declimb oddinverse = 0;             // d^-1 mod 10^19
};

// The map for k pieces (leastpoints <= k <= mostpoints), made once.
const pointsmap& mapfor(int k);
