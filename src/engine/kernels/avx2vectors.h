// The AVX2 kernels' vocabulary: four residues to a vector (v4) of doubles with fused multiply-add,
// each operation named by the range it takes its values to, as the passes of that set use them.
// Residues below 2^52 are exact in a double. Within a pass they are signed: loaded less an offset,
// brought near zero by the nearest quotient rather than by comparisons, and stored plus an offset
// that puts them back in the range the pass promises; the roots and constants are taken in
// (-p/2, p/2). Every function is compiled for AVX2 and FMA alone; include this only where they are
// chosen at run time (avx2.cpp), within its x86-64 guard.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "engine/kernels/transformkernels.h"

#define PHI_AVX2 __attribute__((target("avx2,fma")))

using v4 = __m256d;

// A prime in every lane, and its reciprocal.
struct v4prime {
  v4 p;
  v4 pinverse;
};

PHI_AVX2 inline v4prime v4primeof(std::uint64_t p) {
  return {_mm256_set1_pd(static_cast<double>(p)), _mm256_set1_pd(1.0 / static_cast<double>(p))};
}

// 2^52, and its bit pattern as a double.
constexpr double twoto52 = 4503599627370496.0;
constexpr long long twoto52bits = 0x4330000000000000;

// The four residues at x, each below 2^52, less offset (below 2^52), as doubles: the residue's bits
// under those of 2^52 make 2^52 + x exactly, from which 2^52 + offset, exact too, is taken.
PHI_AVX2 inline v4 v4loadless(const std::uint64_t* x, double offset) {
  const __m256i bits = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x));
  return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(bits, _mm256_set1_epi64x(twoto52bits))),
                       _mm256_set1_pd(twoto52 + offset));
}

// Stores v plus offset, whole numbers in [0, 2^52), at x as residues.
PHI_AVX2 inline void v4storeplus(std::uint64_t* x, v4 v, double offset) {
  const __m256i bits = _mm256_castpd_si256(_mm256_add_pd(v, _mm256_set1_pd(twoto52 + offset)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(x), _mm256_xor_si256(bits, _mm256_set1_epi64x(twoto52bits)));
}

// x w - q p for whole numbers x, w with |x w| < 2^102 and q the nearest whole number to fl(fl(x w)
// pinverse). That value is x w / p (1 + e) with |e| < 2^-51 (three roundings of 2^-53), so |q - x w
// / p| <= 1/2 + |x w / p| 2^-51 and the result lies within p/2 + |x w| 2^-51. It is exact: h = fl(x
// w) and l = x w - h (the fused multiply-add) are whole numbers, and h - q p, a whole number below
// 2^52 where the result is, comes from one rounding of an exact value.
PHI_AVX2 inline v4 v4mulnear(v4 x, v4 w, const v4prime& q) {
  const v4 high = _mm256_mul_pd(x, w);
  const v4 low = _mm256_fmsub_pd(x, w, high);
  const v4 quotient = _mm256_round_pd(_mm256_mul_pd(high, q.pinverse), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  return _mm256_add_pd(_mm256_fnmadd_pd(quotient, q.p, high), low);
}

// z - q p for a whole number |z| < 2^52 and q the nearest whole number to fl(z pinverse), within
// 1/2 + |z / p| 2^-52 of z / p: the result lies within p/2 + 1.
PHI_AVX2 inline v4 v4reducenear(v4 z, const v4prime& q) {
  const v4 quotient = _mm256_round_pd(_mm256_mul_pd(z, q.pinverse), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  return _mm256_fnmadd_pd(quotient, q.p, z);
}

// A root w < p as the double of w or w - p, whichever lies in (-p/2, p/2).
inline double signedroot(std::uint64_t w, std::uint64_t p) {
  return static_cast<double>(w > p / 2 ? static_cast<std::int64_t>(w - p) : static_cast<std::int64_t>(w));
}

// The four roots at table, each below p, as signedroot takes them.
PHI_AVX2 inline v4 v4signedroots(const std::uint64_t* table, const v4prime& q) {
  const v4 w = v4loadless(table, 0.0);
  const v4 above = _mm256_cmp_pd(w, _mm256_mul_pd(q.p, _mm256_set1_pd(0.5)), _CMP_GT_OQ);
  return _mm256_sub_pd(w, _mm256_and_pd(above, q.p));
}

// The roots of four segments from k, table entries k, k + 1, k + 2, k + 3; or, when down, entries
// k, k - 1, k - 2, k - 3 (the inverse's mirrored roots).
PHI_AVX2 inline v4 v4fourroots(const std::uint64_t* roots, std::size_t k, bool down, const v4prime& q) {
  if (!down) return v4signedroots(roots + k, q);
  return _mm256_permute4x64_pd(v4signedroots(roots + k - 3, q), 0x1b);
}

// The residues of a forward level (below 4p) are loaded less 2p, in [-2p, 2p): with the u reduced
// to within p/2 + 1 and t = v w within p/2 + p^2 2^-51 < p (|w| < p/2), u + t and u - t lie within
// 3p/2 + 1 and are stored plus 2p, below 4p.
PHI_AVX2 inline void v4forwardbutterfly(v4& u, v4& v, v4 w, const v4prime& q) {
  const v4 a = v4reducenear(u, q);
  const v4 t = v4mulnear(v, w, q);
  u = _mm256_add_pd(a, t);
  v = _mm256_sub_pd(a, t);
}

// The residues of an inverse level (below 2p) are loaded less p, in [-p, p): u + v, reduced, lies
// within p/2 + 1, and (v - u) w within p/2 + p^2 2^-51 < p; both are stored plus p, below 2p.
PHI_AVX2 inline void v4inversebutterfly(v4& u, v4& v, v4 w, const v4prime& q) {
  const v4 difference = _mm256_sub_pd(v, u);
  u = v4reducenear(_mm256_add_pd(u, v), q);
  v = v4mulnear(difference, w, q);
}

// v taken up by p where negative: [0, p) for v within p.
PHI_AVX2 inline v4 v4nonnegative(v4 v, const v4prime& q) {
  return _mm256_add_pd(v, _mm256_and_pd(_mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_LT_OQ), q.p));
}

// Garner's digit t = d w mod p in [0, p), for a whole number |d| < 2^52 and w = P_i^-1 in (-p/2,
// p/2): d reduced lies within p/2 + 1, its product with w within p/2 + (p/2 + 1) (p/2) 2^-51 <
// 5p/8.
PHI_AVX2 inline v4 v4garnerdigit(v4 d, v4 w, const v4prime& q) {
  return v4nonnegative(v4mulnear(v4reducenear(d, q), w, q), q);
}

// y mod p in [0, 2p) for any 64-bit y, as the AVX-512 kernels' v8reduce64to2p takes it: the
// quotient q within one of y / p's floor from the double y_hi 2^12 / p, y_hi = floor(y / 2^12)
// (exact: below 2^52), whose error is below 2^-36 as y / p < 2^15; then y - q p, in [-p, 2p) modulo
// 2^64, with p added where negative. q p from q's products with p's two parts, q < 2^15.
PHI_AVX2 inline __m256i v4reduce64to2p(__m256i y, __m256i p, __m256i plow, __m256i phigh, v4 scale) {
  const __m256i bits52 = _mm256_set1_epi64x(twoto52bits);
  const v4 magic = _mm256_castsi256_pd(bits52);
  const v4 high = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(y, 12), bits52)), magic);
  const v4 estimate = _mm256_floor_pd(_mm256_mul_pd(high, scale));
  const __m256i quotient = _mm256_and_si256(_mm256_castpd_si256(_mm256_add_pd(estimate, magic)),
                                            _mm256_set1_epi64x((std::int64_t{1} << 52) - 1));
  const __m256i qp =
      _mm256_add_epi64(_mm256_mul_epu32(quotient, plow), _mm256_slli_epi64(_mm256_mul_epu32(quotient, phigh), 32));
  const __m256i r = _mm256_sub_epi64(y, qp);
  return _mm256_add_epi64(r, _mm256_and_si256(_mm256_cmpgt_epi64(_mm256_setzero_si256(), r), p));
}

// The four vectors v[0..3] transposed as a 4 x 4 matrix (its own inverse).
PHI_AVX2 inline void v4transpose(v4* v) {
  const v4 t0 = _mm256_unpacklo_pd(v[0], v[1]);
  const v4 t1 = _mm256_unpackhi_pd(v[0], v[1]);
  const v4 t2 = _mm256_unpacklo_pd(v[2], v[3]);
  const v4 t3 = _mm256_unpackhi_pd(v[2], v[3]);
  v[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
  v[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
  v[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
  v[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
}
