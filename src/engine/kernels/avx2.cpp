// The AVX2 kernels: four residues at a time in double-precision vector arithmetic with fused
// multiply-add, each function compiled for those instructions alone and chosen only where the
// processor has them. Residues below 2^52 are exact in a double. Within a pass they are signed:
// loaded less an offset, brought near zero by the nearest quotient rather than by comparisons, and
// stored plus an offset that puts them back in the range the pass promises; the roots and
// constants are taken in (-p/2, p/2).
#include <cassert>
#include <cstdint>

#include "engine/kernels/portable.h"

#if defined(__x86_64__)

#include <immintrin.h>

namespace {

using u64 = std::uint64_t;

#define PHI_AVX2 __attribute__((target("avx2,fma")))

// 2^52, and its bit pattern as a double.
constexpr double twoto52 = 4503599627370496.0;
constexpr long long twoto52bits = 0x4330000000000000;

// The four residues at x, each below 2^52, less offset (below 2^52), as doubles: the residue's bits
// under those of 2^52 make 2^52 + x exactly, from which 2^52 + offset, exact too, is taken.
PHI_AVX2 inline __m256d loadless(const u64* x, double offset) {
  const __m256i bits = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x));
  return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(bits, _mm256_set1_epi64x(twoto52bits))),
                       _mm256_set1_pd(twoto52 + offset));
}

// Stores v plus offset, whole numbers in [0, 2^52), at x as residues.
PHI_AVX2 inline void storeplus(u64* x, __m256d v, double offset) {
  const __m256i bits = _mm256_castpd_si256(_mm256_add_pd(v, _mm256_set1_pd(twoto52 + offset)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(x), _mm256_xor_si256(bits, _mm256_set1_epi64x(twoto52bits)));
}

// x w - q p for whole numbers x, w with |x w| < 2^102 and q the nearest whole number to fl(fl(x w)
// pinverse). That value is x w / p (1 + e) with |e| < 2^-51 (three roundings of 2^-53), so |q - x w
// / p| <= 1/2 + |x w / p| 2^-51 and the result lies within p/2 + |x w| 2^-51. It is exact: h = fl(x
// w) and l = x w - h (the fused multiply-add) are whole numbers, and h - q p, a whole number below
// 2^52 where the result is, comes from one rounding of an exact value.
PHI_AVX2 inline __m256d mulsigned(__m256d x, __m256d w, __m256d p, __m256d pinverse) {
  const __m256d high = _mm256_mul_pd(x, w);
  const __m256d low = _mm256_fmsub_pd(x, w, high);
  const __m256d quotient = _mm256_round_pd(_mm256_mul_pd(high, pinverse), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  return _mm256_add_pd(_mm256_fnmadd_pd(quotient, p, high), low);
}

// z - q p for a whole number |z| < 2^52 and q the nearest whole number to fl(z pinverse), within
// 1/2 + |z / p| 2^-52 of z / p: the result lies within p/2 + 1.
PHI_AVX2 inline __m256d reducesigned(__m256d z, __m256d p, __m256d pinverse) {
  const __m256d quotient = _mm256_round_pd(_mm256_mul_pd(z, pinverse), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  return _mm256_fnmadd_pd(quotient, p, z);
}

// A root w < p as the double of w or w - p, whichever lies in (-p/2, p/2).
inline double signedroot(u64 w, u64 p) {
  return static_cast<double>(w > p / 2 ? static_cast<std::int64_t>(w - p) : static_cast<std::int64_t>(w));
}

// The four roots at table, each below p, as signedroot takes them.
PHI_AVX2 inline __m256d signedroots(const u64* table, __m256d p) {
  const __m256d w = loadless(table, 0.0);
  const __m256d above = _mm256_cmp_pd(w, _mm256_mul_pd(p, _mm256_set1_pd(0.5)), _CMP_GT_OQ);
  return _mm256_sub_pd(w, _mm256_and_pd(above, p));
}

// The roots of four segments from k, table entries k, k + 1, k + 2, k + 3; or, when down, entries
// k, k - 1, k - 2, k - 3 (the inverse's mirrored roots).
PHI_AVX2 inline __m256d fourroots(const u64* roots, std::size_t k, bool down, __m256d p) {
  if (!down) return signedroots(roots + k, p);
  return _mm256_permute4x64_pd(signedroots(roots + k - 3, p), 0x1b);
}

// The residues of a forward level (below 4p) are loaded less 2p, in [-2p, 2p): with the u reduced
// to within p/2 + 1 and t = v w within p/2 + p^2 2^-51 < p (|w| < p/2), u + t and u - t lie within
// 3p/2 + 1 and are stored plus 2p, below 4p.
PHI_AVX2 inline void forwardbutterfly(__m256d& u, __m256d& v, __m256d w, __m256d p, __m256d pinverse) {
  const __m256d a = reducesigned(u, p, pinverse);
  const __m256d t = mulsigned(v, w, p, pinverse);
  u = _mm256_add_pd(a, t);
  v = _mm256_sub_pd(a, t);
}

// The residues of an inverse level (below 2p) are loaded less p, in [-p, p): u + v, reduced, lies
// within p/2 + 1, and (v - u) w within p/2 + p^2 2^-51 < p; both are stored plus p, below 2p.
PHI_AVX2 inline void inversebutterfly(__m256d& u, __m256d& v, __m256d w, __m256d p, __m256d pinverse) {
  const __m256d difference = _mm256_sub_pd(v, u);
  u = reducesigned(_mm256_add_pd(u, v), p, pinverse);
  v = mulsigned(difference, w, p, pinverse);
}

// The forward level (forwardbutterfly) or, when inverse, the inverse one (inversebutterfly) on u
// and v by the roots w.
PHI_AVX2 inline void smallbutterfly(__m256d& u, __m256d& v, __m256d w, bool inverse, __m256d p, __m256d pinverse) {
  if (inverse) {
    inversebutterfly(u, v, w, p, pinverse);
  } else {
    forwardbutterfly(u, v, w, p, pinverse);
  }
}

// The level on the segments at x of distance 2 whose roots, repeated, are w: two segments of u0 u1
// v0 v1 in a and b, regrouped as (u0 u1) pairs and (v0 v1) pairs.
PHI_AVX2 inline void halftwo(u64* x, __m256d w, double offset, bool inverse, __m256d p, __m256d pinverse) {
  const __m256d a = loadless(x, offset);
  const __m256d b = loadless(x + 4, offset);
  __m256d u = _mm256_permute2f128_pd(a, b, 0x20);
  __m256d v = _mm256_permute2f128_pd(a, b, 0x31);
  smallbutterfly(u, v, w, inverse, p, pinverse);
  storeplus(x, _mm256_permute2f128_pd(u, v, 0x20), offset);
  storeplus(x + 4, _mm256_permute2f128_pd(u, v, 0x31), offset);
}

// One level of distance 1 or 2 over four segments, 4 distance pairs (u, v), from x, each loaded
// less offset and stored plus it: with distance 1, a = (u0 v0 u1 v1) and b = (u2 v2 u3 v3)
// regrouped as (u0 u2 u1 u3) and (v0 v2 v1 v3), the roots permuted alike; with distance 2, segments
// 0 and 1, then 2 and 3, as halftwo takes them.
PHI_AVX2 inline void smallblocks(u64* x, std::size_t distance, __m256d roots, double offset, bool inverse, __m256d p,
                                 __m256d pinverse) {
  if (distance == 2) {
    halftwo(x, _mm256_permute4x64_pd(roots, 0x50), offset, inverse, p, pinverse);
    halftwo(x + 8, _mm256_permute4x64_pd(roots, 0xfa), offset, inverse, p, pinverse);
    return;
  }
  const __m256d a = loadless(x, offset);
  const __m256d b = loadless(x + 4, offset);
  __m256d u = _mm256_unpacklo_pd(a, b);
  __m256d v = _mm256_unpackhi_pd(a, b);
  smallbutterfly(u, v, _mm256_permute4x64_pd(roots, 0xd8), inverse, p, pinverse);
  storeplus(x, _mm256_unpacklo_pd(u, v), offset);
  storeplus(x + 4, _mm256_unpackhi_pd(u, v), offset);
}

// forwardavx2 for distance 1 or 2: four segments (8 distance residues) at a time, the rest
// portably.
PHI_AVX2 void forwardsmall(u64* x, std::size_t begin, std::size_t end, std::size_t distance, const kernelfield& f) {
  const double twop = 2.0 * static_cast<double>(f.p);
  const __m256d p = _mm256_set1_pd(static_cast<double>(f.p));
  const __m256d pinverse = _mm256_set1_pd(1.0 / static_cast<double>(f.p));
  const std::size_t group = 8 * distance;
  std::size_t start = begin;
  for (; start + group <= end; start += group) {
    const std::size_t k = f.firstsegment + start / (2 * distance);
    smallblocks(x + start, distance, fourroots(f.roots, k, false, p), twop, false, p, pinverse);
  }
  forwardportable(x, start, end, distance, f);
}

// inverseavx2 for distance 1 or 2: four segments at a time, whose mirrored roots descend within one
// level of the table where the first segment is a multiple of four and not 0; others portably.
PHI_AVX2 void inversesmall(u64* x, std::size_t begin, std::size_t end, std::size_t distance, const kernelfield& f) {
  const double onep = static_cast<double>(f.p);
  const __m256d p = _mm256_set1_pd(onep);
  const __m256d pinverse = _mm256_set1_pd(1.0 / onep);
  const std::size_t group = 8 * distance;
  std::size_t start = begin;
  for (; start + group <= end; start += group) {
    const std::size_t k = f.firstsegment + start / (2 * distance);
    if (k % 4 != 0 || k == 0) {
      inverseportable(x, start, start + group, distance, f);
      continue;
    }
    smallblocks(x + start, distance, fourroots(f.roots, mirror(k), true, p), onep, true, p, pinverse);
  }
  inverseportable(x, start, end, distance, f);
}

// The root of the inverse's segment k, by which it takes v - u: 1 / s_k up to sign as the portable
// pass takes it, or -1 for segment 0, whose root s_0 = 1 it takes with u - v.
inline double inverseroot(const kernelfield& f, std::size_t k) {
  return k == 0 ? -1.0 : signedroot(f.roots[mirror(k)], f.p);
}

PHI_AVX2 void forwardavx2(u64* x, std::size_t begin, std::size_t end, std::size_t distance, const kernelfield& f) {
  if (distance < 4) {
    forwardsmall(x, begin, end, distance, f);
    return;
  }
  const double twop = 2.0 * static_cast<double>(f.p);
  const __m256d p = _mm256_set1_pd(static_cast<double>(f.p));
  const __m256d pinverse = _mm256_set1_pd(1.0 / static_cast<double>(f.p));
  for (std::size_t start = begin; start < end; start += 2 * distance) {
    const __m256d w = _mm256_set1_pd(signedroot(f.roots[f.firstsegment + start / (2 * distance)], f.p));
    for (std::size_t i = start; i < start + distance; i += 4) {
      __m256d u = loadless(x + i, twop);
      __m256d v = loadless(x + i + distance, twop);
      forwardbutterfly(u, v, w, p, pinverse);
      storeplus(x + i, u, twop);
      storeplus(x + i + distance, v, twop);
    }
  }
}

PHI_AVX2 void inverseavx2(u64* x, std::size_t begin, std::size_t end, std::size_t distance, const kernelfield& f) {
  if (distance < 4) {
    inversesmall(x, begin, end, distance, f);
    return;
  }
  const double onep = static_cast<double>(f.p);
  const __m256d p = _mm256_set1_pd(onep);
  const __m256d pinverse = _mm256_set1_pd(1.0 / onep);
  for (std::size_t start = begin; start < end; start += 2 * distance) {
    const __m256d w = _mm256_set1_pd(inverseroot(f, f.firstsegment + start / (2 * distance)));
    for (std::size_t i = start; i < start + distance; i += 4) {
      __m256d u = loadless(x + i, onep);
      __m256d v = loadless(x + i + distance, onep);
      inversebutterfly(u, v, w, p, pinverse);
      storeplus(x + i, u, onep);
      storeplus(x + i + distance, v, onep);
    }
  }
}

// The forward levels of distance and distance / 2 (distances 2 and 4 by forwardtwoone and
// forwardfourtwo) over the quarters (a, b, c, d) of each segment of 2 distance. Bounds, with p <
// 2^50 and |w| < p/2: the inputs less 2p lie in [-2p, 2p); the first level's products in p/2 + p^2
// 2^-51 < p, its outputs within 3p; a' and c', reduced, within p/2 + 1; the second level's products
// within p/2 + 3p (p/2) 2^-51 < 5p/4; the outputs within 7p/4 + 1 < 2p, stored plus 2p: below 4p.
// The levels of distances 4 and 2 on each segment of 8 in registers: the first as forwardavx2 takes
// it on the segment's two vectors, the second on them regrouped as in halftwo, as forwardbutterfly
// bounds each (its outputs within 3p/2 + 1 serve as the next level's inputs, which may lie within
// 2p).
PHI_AVX2 void forwardfourtwo(u64* x, std::size_t begin, std::size_t end, const kernelfield& f) {
  const double twop = 2.0 * static_cast<double>(f.p);
  const __m256d p = _mm256_set1_pd(static_cast<double>(f.p));
  const __m256d pinverse = _mm256_set1_pd(1.0 / static_cast<double>(f.p));
  for (std::size_t start = begin; start < end; start += 8) {
    const std::size_t k = f.firstsegment + start / 8;
    __m256d a = loadless(x + start, twop);
    __m256d b = loadless(x + start + 4, twop);
    forwardbutterfly(a, b, _mm256_set1_pd(signedroot(f.roots[k], f.p)), p, pinverse);
    const double low = signedroot(f.roots[2 * k], f.p);
    const double high = signedroot(f.roots[2 * k + 1], f.p);
    __m256d u = _mm256_permute2f128_pd(a, b, 0x20);
    __m256d v = _mm256_permute2f128_pd(a, b, 0x31);
    forwardbutterfly(u, v, _mm256_setr_pd(low, low, high, high), p, pinverse);
    storeplus(x + start, _mm256_permute2f128_pd(u, v, 0x20), twop);
    storeplus(x + start + 4, _mm256_permute2f128_pd(u, v, 0x31), twop);
  }
}

// The inverse levels of distances 2 and 4 on each segment of 8 in registers, as forwardfourtwo
// takes them; inversebutterfly's outputs, within p, serve as the next level's inputs as the loaded
// ones do.
PHI_AVX2 void inversefourtwo(u64* x, std::size_t begin, std::size_t end, const kernelfield& f) {
  const double onep = static_cast<double>(f.p);
  const __m256d p = _mm256_set1_pd(onep);
  const __m256d pinverse = _mm256_set1_pd(1.0 / onep);
  for (std::size_t start = begin; start < end; start += 8) {
    const std::size_t k = f.firstsegment + start / 8;
    const __m256d a = loadless(x + start, onep);
    const __m256d b = loadless(x + start + 4, onep);
    const double low = inverseroot(f, 2 * k);
    const double high = inverseroot(f, 2 * k + 1);
    __m256d u = _mm256_permute2f128_pd(a, b, 0x20);
    __m256d v = _mm256_permute2f128_pd(a, b, 0x31);
    inversebutterfly(u, v, _mm256_setr_pd(low, low, high, high), p, pinverse);
    __m256d c = _mm256_permute2f128_pd(u, v, 0x20);
    __m256d d = _mm256_permute2f128_pd(u, v, 0x31);
    inversebutterfly(c, d, _mm256_set1_pd(inverseroot(f, k)), p, pinverse);
    storeplus(x + start, c, onep);
    storeplus(x + start + 4, d, onep);
  }
}

// The four vectors v[0..3] transposed as a 4 x 4 matrix (its own inverse).
PHI_AVX2 inline void transpose(__m256d* v) {
  const __m256d t0 = _mm256_unpacklo_pd(v[0], v[1]);
  const __m256d t1 = _mm256_unpackhi_pd(v[0], v[1]);
  const __m256d t2 = _mm256_unpacklo_pd(v[2], v[3]);
  const __m256d t3 = _mm256_unpackhi_pd(v[2], v[3]);
  v[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
  v[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
  v[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
  v[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
}

// The levels of distances 2 and 1 on four segments of 4 at a time, transposed so that each vector
// holds one position of the four segments: (0, 2) and (1, 3) by the segments' roots s_k .. s_(k +
// 3), then (0, 1) by s_2k, s_(2k + 2), .. and (2, 3) by s_(2k + 1), s_(2k + 3), ..; bounds as
// forwardfourtwo.
PHI_AVX2 void forwardtwoone(u64* x, std::size_t begin, std::size_t end, const kernelfield& f) {
  const double twop = 2.0 * static_cast<double>(f.p);
  const __m256d p = _mm256_set1_pd(static_cast<double>(f.p));
  const __m256d pinverse = _mm256_set1_pd(1.0 / static_cast<double>(f.p));
  std::size_t start = begin;
  for (; start + 16 <= end; start += 16) {
    const std::size_t k = f.firstsegment + start / 4;
    __m256d v[4];
    for (int r = 0; r < 4; ++r) v[r] = loadless(x + start + 4 * r, twop);
    transpose(v);
    const __m256d w = fourroots(f.roots, k, false, p);
    forwardbutterfly(v[0], v[2], w, p, pinverse);
    forwardbutterfly(v[1], v[3], w, p, pinverse);
    const __m256d low = fourroots(f.roots, 2 * k, false, p);
    const __m256d high = fourroots(f.roots, 2 * k + 4, false, p);
    forwardbutterfly(v[0], v[1], _mm256_permute4x64_pd(_mm256_unpacklo_pd(low, high), 0xd8), p, pinverse);
    forwardbutterfly(v[2], v[3], _mm256_permute4x64_pd(_mm256_unpackhi_pd(low, high), 0xd8), p, pinverse);
    transpose(v);
    for (int r = 0; r < 4; ++r) storeplus(x + start + 4 * r, v[r], twop);
  }
  if (start < end) {
    forwardsmall(x, start, end, 2, f);
    kernelfield lower = f;
    lower.firstsegment = 2 * f.firstsegment;
    forwardsmall(x, start, end, 1, lower);
  }
}

// The inverse levels of distances 1 and 2 on four segments of 4 at a time, as forwardtwoone lays
// them out, where their mirrored roots descend within one level of the table (the first segment a
// multiple of four and not 0); others as two passes. With m = mirror(2k), the roots of segments 2k,
// 2k + 2, .. are entries m, m - 2, .., those of 2k + 1, 2k + 3, .. entries m - 1, m - 3, ..
PHI_AVX2 void inversetwoone(u64* x, std::size_t begin, std::size_t end, const kernelfield& f) {
  const double onep = static_cast<double>(f.p);
  const __m256d p = _mm256_set1_pd(onep);
  const __m256d pinverse = _mm256_set1_pd(1.0 / onep);
  std::size_t start = begin;
  for (; start + 16 <= end; start += 16) {
    const std::size_t k = f.firstsegment + start / 4;
    if (k % 4 != 0 || k == 0) {
      kernelfield lower = f;
      lower.firstsegment = 2 * f.firstsegment;
      inversesmall(x, start, start + 16, 1, lower);
      inversesmall(x, start, start + 16, 2, f);
      continue;
    }
    __m256d v[4];
    for (int r = 0; r < 4; ++r) v[r] = loadless(x + start + 4 * r, onep);
    transpose(v);
    const std::size_t m = mirror(2 * k);
    const __m256d top = signedroots(f.roots + m - 3, p);     // entries m - 3 .. m
    const __m256d bottom = signedroots(f.roots + m - 7, p);  // entries m - 7 .. m - 4
    inversebutterfly(v[0], v[1], _mm256_permute4x64_pd(_mm256_unpackhi_pd(top, bottom), 0x72), p, pinverse);
    inversebutterfly(v[2], v[3], _mm256_permute4x64_pd(_mm256_unpacklo_pd(top, bottom), 0x72), p, pinverse);
    const __m256d w = fourroots(f.roots, mirror(k), true, p);
    inversebutterfly(v[0], v[2], w, p, pinverse);
    inversebutterfly(v[1], v[3], w, p, pinverse);
    transpose(v);
    for (int r = 0; r < 4; ++r) storeplus(x + start + 4 * r, v[r], onep);
  }
  if (start < end) {
    kernelfield lower = f;
    lower.firstsegment = 2 * f.firstsegment;
    inversesmall(x, start, end, 1, lower);
    inversesmall(x, start, end, 2, f);
  }
}

PHI_AVX2 void forwardtwoavx2(u64* x, std::size_t begin, std::size_t end, std::size_t distance, const kernelfield& f) {
  if (distance == 2) {
    forwardtwoone(x, begin, end, f);
    return;
  }
  if (distance == 4) {
    forwardfourtwo(x, begin, end, f);
    return;
  }
  assert(distance >= 8);
  const double twop = 2.0 * static_cast<double>(f.p);
  const __m256d p = _mm256_set1_pd(static_cast<double>(f.p));
  const __m256d pinverse = _mm256_set1_pd(1.0 / static_cast<double>(f.p));
  const std::size_t quarter = distance / 2;
  for (std::size_t start = begin; start < end; start += 2 * distance) {
    const std::size_t k = f.firstsegment + start / (2 * distance);
    const __m256d w = _mm256_set1_pd(signedroot(f.roots[k], f.p));
    const __m256d wa = _mm256_set1_pd(signedroot(f.roots[2 * k], f.p));
    const __m256d wc = _mm256_set1_pd(signedroot(f.roots[2 * k + 1], f.p));
    for (std::size_t i = start; i < start + quarter; i += 4) {
      const __m256d a = loadless(x + i, twop);
      const __m256d b = loadless(x + i + quarter, twop);
      const __m256d tc = mulsigned(loadless(x + i + distance, twop), w, p, pinverse);
      const __m256d td = mulsigned(loadless(x + i + distance + quarter, twop), w, p, pinverse);
      const __m256d a1 = reducesigned(_mm256_add_pd(a, tc), p, pinverse);
      const __m256d c1 = reducesigned(_mm256_sub_pd(a, tc), p, pinverse);
      const __m256d tb = mulsigned(_mm256_add_pd(b, td), wa, p, pinverse);
      const __m256d tdd = mulsigned(_mm256_sub_pd(b, td), wc, p, pinverse);
      storeplus(x + i, _mm256_add_pd(a1, tb), twop);
      storeplus(x + i + quarter, _mm256_sub_pd(a1, tb), twop);
      storeplus(x + i + distance, _mm256_add_pd(c1, tdd), twop);
      storeplus(x + i + distance + quarter, _mm256_sub_pd(c1, tdd), twop);
    }
  }
}

// The inverse levels of distance / 2 and distance (distances 2 and 4 by inversetwoone and
// inversefourtwo) over the quarters (a, b, c, d) of each segment of 2 distance, each (u, v) := (u +
// v, (v - u) w) with w = inverseroot. Bounds, with p < 2^50 and |w| < p/2 (or 1): the inputs less p
// lie in [-p, p); the first level's sums, reduced, within p/2 + 1, its products within p/2 + p^2
// 2^-51 < p; the second level's sums, reduced, within p/2 + 1, its products within p/2 + (p + 2)
// (p/2) 2^-51 < 3p/4 + 1 and p/2 + p^2 2^-51 < p: the outputs, stored plus p, below 2p.
PHI_AVX2 void inversetwoavx2(u64* x, std::size_t begin, std::size_t end, std::size_t distance, const kernelfield& f) {
  if (distance == 2) {
    inversetwoone(x, begin, end, f);
    return;
  }
  if (distance == 4) {
    inversefourtwo(x, begin, end, f);
    return;
  }
  assert(distance >= 8);
  const double onep = static_cast<double>(f.p);
  const __m256d p = _mm256_set1_pd(onep);
  const __m256d pinverse = _mm256_set1_pd(1.0 / onep);
  const std::size_t quarter = distance / 2;
  for (std::size_t start = begin; start < end; start += 2 * distance) {
    const std::size_t k = f.firstsegment + start / (2 * distance);
    const __m256d w = _mm256_set1_pd(inverseroot(f, k));
    const __m256d wa = _mm256_set1_pd(inverseroot(f, 2 * k));
    const __m256d wc = _mm256_set1_pd(inverseroot(f, 2 * k + 1));
    for (std::size_t i = start; i < start + quarter; i += 4) {
      const __m256d a = loadless(x + i, onep);
      const __m256d b = loadless(x + i + quarter, onep);
      const __m256d c = loadless(x + i + distance, onep);
      const __m256d d = loadless(x + i + distance + quarter, onep);
      const __m256d a1 = reducesigned(_mm256_add_pd(a, b), p, pinverse);
      const __m256d b1 = mulsigned(_mm256_sub_pd(b, a), wa, p, pinverse);
      const __m256d c1 = reducesigned(_mm256_add_pd(c, d), p, pinverse);
      const __m256d d1 = mulsigned(_mm256_sub_pd(d, c), wc, p, pinverse);
      storeplus(x + i, reducesigned(_mm256_add_pd(a1, c1), p, pinverse), onep);
      storeplus(x + i + quarter, reducesigned(_mm256_add_pd(b1, d1), p, pinverse), onep);
      storeplus(x + i + distance, mulsigned(_mm256_sub_pd(c1, a1), w, p, pinverse), onep);
      storeplus(x + i + distance + quarter, mulsigned(_mm256_sub_pd(d1, b1), w, p, pinverse), onep);
    }
  }
}

// The factors, loaded less 2p and reduced, lie within p/2 + 1, their product after mulsigned within
// p/2 + (p/2 + 1)^2 2^-51 < 5p/8, and that times the scale (|w| < p/2) within p/2 + (5p/8) (p/2)
// 2^-51 < 11p/16: stored plus p, below 2p.
PHI_AVX2 void pointwiseavx2(u64* x, const u64* y, std::size_t n, const kernelfield& f, const kernelconstant& scale) {
  const double twop = 2.0 * static_cast<double>(f.p);
  const __m256d p = _mm256_set1_pd(static_cast<double>(f.p));
  const __m256d pinverse = _mm256_set1_pd(1.0 / static_cast<double>(f.p));
  const __m256d w = _mm256_set1_pd(signedroot(scale.w, f.p));
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d a = reducesigned(loadless(x + i, twop), p, pinverse);
    const __m256d b = reducesigned(loadless(y + i, twop), p, pinverse);
    storeplus(x + i, mulsigned(mulsigned(a, b, p, pinverse), w, p, pinverse), static_cast<double>(f.p));
  }
  pointwiseportable(x + i, y + i, n - i, f, scale);
}

// With x less 2p in [-2p, 2p) and |high|, |low| < p/2, x high lies within p/2 + p^2 2^-51 < p after
// mulsigned, and that times low within p/2 + (p^2 / 2) 2^-51 < 3p/4: stored plus p, below 2p.
PHI_AVX2 void twistavx2(u64* x, std::size_t n, const kernelfield& f, const twisttable& t) {
  const double twop = 2.0 * static_cast<double>(f.p);
  const __m256d p = _mm256_set1_pd(static_cast<double>(f.p));
  const __m256d pinverse = _mm256_set1_pd(1.0 / static_cast<double>(f.p));
  alignas(32) double low[twistrow];
  for (std::size_t j = 0; j < twistrow; ++j) low[j] = signedroot(t.low[j], f.p);
  for (std::size_t row = 0; row < n / twistrow; ++row) {
    const __m256d high = _mm256_set1_pd(signedroot(t.high[row], f.p));
    u64* const at = x + twistrow * row;
    for (std::size_t j = 0; j < twistrow; j += 4) {
      const __m256d y = mulsigned(loadless(at + j, twop), high, p, pinverse);
      storeplus(at + j, mulsigned(y, _mm256_load_pd(low + j), p, pinverse), static_cast<double>(f.p));
    }
  }
}

// The inputs less 2p lie in [-2p, 2p) and each product by w1 or w2 (|w| < p/2) within p/2 + p^2
// 2^-51 < p: the sums, within 6p and 4p, reduced to within p/2 + 1 and stored plus 2p, below 4p.
PHI_AVX2 void radix3avx2(u64* x, std::size_t n, std::size_t third, const kernelfield& f, const kernelconstant& w1,
                         const kernelconstant& w2) {
  if (third % 4 != 0) {
    radix3portable(x, n, third, f, w1, w2);
    return;
  }
  const double twop = 2.0 * static_cast<double>(f.p);
  const __m256d p = _mm256_set1_pd(static_cast<double>(f.p));
  const __m256d pinverse = _mm256_set1_pd(1.0 / static_cast<double>(f.p));
  const __m256d first = _mm256_set1_pd(signedroot(w1.w, f.p));
  const __m256d second = _mm256_set1_pd(signedroot(w2.w, f.p));
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const __m256d a = loadless(x + i, twop);
    const __m256d b = loadless(x + i + third, twop);
    const __m256d c = loadless(x + i + 2 * third, twop);
    const __m256d sum = _mm256_add_pd(_mm256_add_pd(a, b), c);
    const __m256d one = _mm256_add_pd(a, _mm256_add_pd(mulsigned(b, first, p, pinverse), mulsigned(c, second, p, pinverse)));
    const __m256d two = _mm256_add_pd(a, _mm256_add_pd(mulsigned(b, second, p, pinverse), mulsigned(c, first, p, pinverse)));
    storeplus(x + i, reducesigned(sum, p, pinverse), twop);
    storeplus(x + i + third, reducesigned(one, p, pinverse), twop);
    storeplus(x + i + 2 * third, reducesigned(two, p, pinverse), twop);
  }
  radix3portable(x + i, n - i, third, f, w1, w2);
}

// v taken up by p where negative: [0, p) for v within p.
PHI_AVX2 inline __m256d nonnegative(__m256d v, __m256d p) {
  return _mm256_add_pd(v, _mm256_and_pd(_mm256_cmp_pd(v, _mm256_setzero_pd(), _CMP_LT_OQ), p));
}

// Garner's digit t = d w mod p in [0, p), for a whole number |d| < 2^52 and w = P_i^-1 in (-p/2,
// p/2): d reduced lies within p/2 + 1, its product with w within p/2 + (p/2 + 1) (p/2) 2^-51 <
// 5p/8.
PHI_AVX2 inline __m256d garnerdigit(__m256d d, __m256d w, __m256d p, __m256d pinverse) {
  return nonnegative(mulsigned(reducesigned(d, p, pinverse), w, p, pinverse), p);
}

// Bounds, with p0 > p1 > p2 > p3 > p0 / 2: r0 < 4 p0 reduced and taken up lies in [0, p0); t1 from
// r1 - r0, within 4 p1; the sum so far modulo p2, r0 + t1 (P_1 mod p2) with the product within
// p2/2 + 2 p2 (p2 / 2) 2^-51 < p2, below 3 p2, and r2 less it within 4 p2; modulo p3, r0 and two
// products each within p3, below 4 p3, and r3 less it within 8 p3: every value below 2^52.
PHI_AVX2 void garneravx2(const u64* residues, std::size_t stride, std::size_t n, int primes, const garnerconstants& g,
                         u64* digits, std::size_t step) {
  __m256d p[4];
  __m256d pinverse[4];
  __m256d inverse[4];
  __m256d partial[4][3];
  for (int i = 0; i < primes; ++i) {
    p[i] = _mm256_set1_pd(static_cast<double>(g.p[i]));
    pinverse[i] = _mm256_set1_pd(1.0 / static_cast<double>(g.p[i]));
    inverse[i] = _mm256_set1_pd(signedroot(g.inverse[i].w, g.p[i]));
    for (int j = 1; j < i; ++j) partial[i][j] = _mm256_set1_pd(signedroot(g.partial[i][j].w, g.p[i]));
  }
  std::size_t j = 0;
  for (; j + 4 <= n; j += 4) {
    const __m256d r0 = nonnegative(reducesigned(loadless(residues + j, 0.0), p[0], pinverse[0]), p[0]);
    const __m256d t1 =
        garnerdigit(_mm256_sub_pd(loadless(residues + stride + j, 0.0), r0), inverse[1], p[1], pinverse[1]);
    const __m256d sofar2 = _mm256_add_pd(r0, mulsigned(t1, partial[2][1], p[2], pinverse[2]));
    const __m256d t2 =
        garnerdigit(_mm256_sub_pd(loadless(residues + 2 * stride + j, 0.0), sofar2), inverse[2], p[2], pinverse[2]);
    storeplus(digits + j, r0, 0.0);
    storeplus(digits + step + j, t1, 0.0);
    storeplus(digits + 2 * step + j, t2, 0.0);
    if (primes == 4) {
      const __m256d sofar3 = _mm256_add_pd(_mm256_add_pd(r0, mulsigned(t1, partial[3][1], p[3], pinverse[3])),
                                           mulsigned(t2, partial[3][2], p[3], pinverse[3]));
      const __m256d t3 =
          garnerdigit(_mm256_sub_pd(loadless(residues + 3 * stride + j, 0.0), sofar3), inverse[3], p[3], pinverse[3]);
      storeplus(digits + 3 * step + j, t3, 0.0);
    }
  }
  garnerportable(residues + j, stride, n - j, primes, g, digits + j, step);
}

// y mod p in [0, 2p) for any 64-bit y, as the AVX-512 kernels' reduce64 takes it: the quotient q
// within one of y / p's floor from the double y_hi 2^12 / p, y_hi = floor(y / 2^12) (exact: below
// 2^52), whose error is below 2^-36 as y / p < 2^15; then y - q p, in [-p, 2p) modulo 2^64, with p
// added where negative. q p from q's products with p's two parts, q < 2^15.
PHI_AVX2 inline __m256i reduce64(__m256i y, __m256i p, __m256i plow, __m256i phigh, __m256d scale) {
  const __m256i bits52 = _mm256_set1_epi64x(twoto52bits);
  const __m256d magic = _mm256_castsi256_pd(bits52);
  const __m256d high = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(y, 12), bits52)), magic);
  const __m256d estimate = _mm256_floor_pd(_mm256_mul_pd(high, scale));
  const __m256i q = _mm256_and_si256(_mm256_castpd_si256(_mm256_add_pd(estimate, magic)),
                                     _mm256_set1_epi64x((std::int64_t{1} << 52) - 1));
  const __m256i qp = _mm256_add_epi64(_mm256_mul_epu32(q, plow), _mm256_slli_epi64(_mm256_mul_epu32(q, phigh), 32));
  const __m256i r = _mm256_sub_epi64(y, qp);
  return _mm256_add_epi64(r, _mm256_and_si256(_mm256_cmpgt_epi64(_mm256_setzero_si256(), r), p));
}

PHI_AVX2 void loadavx2(u64* x, const u64* u, std::size_t n, bool balanced, u64 carry, bool top, const kernelfield& f) {
  const __m256i p = _mm256_set1_epi64x(static_cast<std::int64_t>(f.p));
  const __m256i plow = _mm256_set1_epi64x(static_cast<std::int64_t>(f.p & 0xffffffff));
  const __m256i phigh = _mm256_set1_epi64x(static_cast<std::int64_t>(f.p >> 32));
  const __m256d scale = _mm256_set1_pd(4096.0 / static_cast<double>(f.p));
  // u_i >= 10^19 / 2 by a signed comparison with the sign bits flipped: u_i > 10^19 / 2 - 1.
  const __m256i sign = _mm256_set1_epi64x(INT64_MIN);
  const __m256i belowhalf = _mm256_set1_epi64x(static_cast<std::int64_t>((decbase / 2 - 1) ^ (u64{1} << 63)));
  const __m256i minusbase = _mm256_set1_epi64x(static_cast<std::int64_t>(f.p - decbase % f.p));
  // The top limb, when it is one, stays whole: it goes by the portable form.
  const std::size_t vectors = (n - (balanced && top && n > 0 ? 1 : 0)) / 4 * 4;
  // The lanes of u_(i - 1) >= 10^19 / 2 for the vector before, its last in the first lane, which
  // carries into the next vector (x may be u itself, so that u_(i - 1) is gone when u_i is read).
  __m256i before = _mm256_set_epi64x(0, 0, 0, carry != 0 ? -1 : 0);
  for (std::size_t i = 0; i < vectors; i += 4) {
    __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u + i));
    if (balanced) {
      const __m256i above = _mm256_cmpgt_epi64(_mm256_xor_si256(y, sign), belowhalf);
      // above moved up one lane, the vector before's last lane in the first.
      const __m256i turned = _mm256_permute4x64_epi64(above, _MM_SHUFFLE(2, 1, 0, 3));
      const __m256i carried = _mm256_blend_epi32(turned, before, 0x03);
      before = turned;
      y = _mm256_add_epi64(y, _mm256_srli_epi64(carried, 63));
      y = _mm256_add_epi64(y, _mm256_and_si256(above, minusbase));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(x + i), reduce64(y, p, plow, phigh, scale));
  }
  const u64 carries = vectors == 0 ? carry : static_cast<u64>(_mm256_extract_epi64(before, 0)) >> 63;
  loadportable(x + vectors, u + vectors, n - vectors, balanced, carries, top, f);
}

const transformkernels avx2{"avx2",        64,         forwardavx2,   inverseavx2,    forwardtwoavx2,
                            inversetwoavx2, twistavx2, radix3avx2, pointwiseavx2, garneravx2, loadavx2};

}  // namespace

const transformkernels* avx2kernels() {
  static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return supported ? &avx2 : nullptr;
}

#else

const transformkernels* avx2kernels() { return nullptr; }

#endif
