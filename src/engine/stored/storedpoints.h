// Products of stored numbers by evaluation at points (Toom and Cook): u and v cut into k pieces of
// q limbs, the polynomials U(x) = sum u_i x^i and V(x) valued at 2k - 1 points, the 2k - 1 products
// U(x) V(x) taken by storedmul, and the product's coefficients c_0 .. c_(2k-2) found from them by
// one linear map and an exact division, then laid at multiples of q. Each point is a pair (a, b)
// of coprime naturals, read homogeneously, so that every value is a natural number: b^(k-1) U(a / b)
// = sum u_i a^i b^(k-1-i); (0, 1) gives u_0 v_0 and (1, 0) the top pieces' product. k pieces take
// 2k - 1 products of a k-th of the length, against 3^j products of 2^-j for j levels of halves:
// 15 of an eighth, 1.875 times the whole product's work, against 27 for 3.375 times, and fewer
// passes over the stored numbers: one to value each operand, one to join the values' products.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/stored/storednumbers.h"

// The fewest and the most pieces taken: the linear map of more than eight would leave 128 bits
// (see pointsmap).
constexpr int leastpoints = 3;
constexpr int mostpoints = 8;

// The length q of the pieces of u (len n) for k pieces: ceil(n / k).
std::uint64_t pointspiece(std::uint64_t n, int k);

// Whether u (len n) * v (len m), n >= m, is taken in k pieces: where v's top piece is not empty.
bool pointsfit(std::uint64_t n, std::uint64_t m, int k);

// The shape of one of the products that pointsproduct takes: n >= m, a square when square.
struct pointsshape {
  std::uint64_t n = 0;
  std::uint64_t m = 0;
  bool square = false;
};

// The products that pointsproduct takes for u (len n) * v (len m) in k pieces, a square when
// square, in the order taken: u_0 v_0, the top pieces', then the 2k - 3 values' of q + 1 limbs.
std::vector<pointsshape> pointsproducts(std::uint64_t n, std::uint64_t m, bool square, int k);

// The most limbs of scratch files that pointsproduct holds at once for u (len n) * v in k
// pieces, a square when square, beside its operands and w, given for each product the most its own
// take (scratch[i] for pointsproducts' i-th).
std::uint64_t pointsscratch(std::uint64_t n, bool square, int k,
                            const std::vector<std::uint64_t>& scratch);

// w := u (len n) * v (len m), n >= m, pointsfit(n, m, k), in k pieces, w of n + m limbs and
// disjoint from both; v may be u (a square, and its products squares). The pieces' products go to
// storedmul; the passes take at most three storedpiece(work) limbs of buffers. Throws scratchfault.
void pointsproduct(storedspan w, storedspan u, storedspan v, int k, const storedwork& work);
