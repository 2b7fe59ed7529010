// The AVX2 kernels: four residues at a time in double-precision vector arithmetic with fused
// multiply-add, each function compiled for those instructions alone and chosen only where the
// processor has them. Residues below 2^52 are exact in a double; Garner's digits are the portable
// set's.
#include <cstdint>

#include "kernelsportable.h"

#if defined(__x86_64__)

#include <immintrin.h>

namespace {

using u64 = std::uint64_t;

#define PHI_AVX2 __attribute__((target("avx2,fma")))

// 2^52, and its bit pattern as a double.
constexpr double twoto52 = 4503599627370496.0;
constexpr long long twoto52bits = 0x4330000000000000;

// The four residues at x, each below 2^52, as doubles: the residue's bits under those of 2^52 make
// 2^52 + x, exactly.
PHI_AVX2 inline __m256d loadresidues(const u64* x) {
  const __m256i bits = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(x));
  return _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(bits, _mm256_set1_epi64x(twoto52bits))),
                       _mm256_set1_pd(twoto52));
}

// Stores four doubles, whole numbers in [0, 2^52), at x as residues.
PHI_AVX2 inline void storeresidues(u64* x, __m256d v) {
  const __m256i bits = _mm256_castpd_si256(_mm256_add_pd(v, _mm256_set1_pd(twoto52)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(x), _mm256_xor_si256(bits, _mm256_set1_epi64x(twoto52bits)));
}

// v less m where v >= m.
PHI_AVX2 inline __m256d reduceonce(__m256d v, __m256d m) {
  return _mm256_sub_pd(v, _mm256_and_pd(_mm256_cmp_pd(v, m, _CMP_GE_OQ), m));
}

// x w mod p in [0, 2p) for whole numbers x, w with x w / p < 2^52 (as for x < 4p and w < p, or
// both below 2p), p < 2^50, pinverse = 1 / p rounded. h = x w rounded and l = x w - h, exactly (the
// fused multiply-add); q = h / p rounded to the nearest, within 2 of x w / p, whose relative error
// is below 3 2^-53 of a quotient below 2^52; r = (h - q p) + l = x w - q p, each step exact as
// every value is a whole number below 2^53, and r in [-2p, 2p], brought into [0, 2p).
PHI_AVX2 inline __m256d mulmod(__m256d x, __m256d w, __m256d p, __m256d pinverse) {
  const __m256d twop = _mm256_add_pd(p, p);
  const __m256d high = _mm256_mul_pd(x, w);
  const __m256d low = _mm256_fmsub_pd(x, w, high);
  const __m256d quotient = _mm256_round_pd(_mm256_mul_pd(high, pinverse), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  __m256d r = _mm256_add_pd(_mm256_fnmadd_pd(quotient, p, high), low);
  r = _mm256_add_pd(r, _mm256_and_pd(_mm256_cmp_pd(r, _mm256_setzero_pd(), _CMP_LT_OQ), twop));
  return reduceonce(r, twop);
}

// The roots (doubles) of four blocks from k, table entries k, k + 1, k + 2, k + 3; or, when down,
// entries k, k - 1, k - 2, k - 3 (the inverse's mirrored roots).
PHI_AVX2 inline __m256d fourroots(const u64* roots, std::size_t k, bool down) {
  if (!down) return loadresidues(roots + k);
  return _mm256_permute4x64_pd(loadresidues(roots + k - 3), 0x1b);
}

// (u, v) := (u + t, u - t + 2p) with t = v w mod p, from values below 4p to values below 4p.
PHI_AVX2 inline void forwardbutterfly(__m256d& u, __m256d& v, __m256d w, __m256d p, __m256d pinverse) {
  const __m256d twop = _mm256_add_pd(p, p);
  const __m256d a = reduceonce(u, twop);
  const __m256d t = mulmod(v, w, p, pinverse);
  u = _mm256_add_pd(a, t);
  v = _mm256_add_pd(_mm256_sub_pd(a, t), twop);
}

// (u, v) := (u + v, (d + 2p) w mod p) with d = v - u, or u - v where first (s_0 = 1), from values
// below 2p to values below 2p.
PHI_AVX2 inline void inversebutterfly(__m256d& u, __m256d& v, __m256d w, __m256d p, __m256d pinverse, bool first) {
  const __m256d twop = _mm256_add_pd(p, p);
  const __m256d difference = first ? _mm256_sub_pd(u, v) : _mm256_sub_pd(v, u);
  u = reduceonce(_mm256_add_pd(u, v), twop);
  v = mulmod(_mm256_add_pd(difference, twop), w, p, pinverse);
}

// One level of half 1 or 2 over four blocks, 4 half pairs (u, v), from x: with half 1, a = (u0 v0 u1
// v1) and b = (u2 v2 u3 v3) regrouped as (u0 u2 u1 u3) and (v0 v2 v1 v3), the roots permuted alike;
// with half 2, the four vectors at x (blocks 0 to 3) regrouped as (u0 u1) pairs with their blocks'
// roots repeated. butterfly(u, v, w) does the level on the regrouped lanes.
template <typename Butterfly>
PHI_AVX2 inline void smallblocks(u64* x, std::size_t half, __m256d roots, const Butterfly& butterfly) {
  if (half == 1) {
    const __m256d a = loadresidues(x);
    const __m256d b = loadresidues(x + 4);
    __m256d u = _mm256_unpacklo_pd(a, b);
    __m256d v = _mm256_unpackhi_pd(a, b);
    butterfly(u, v, _mm256_permute4x64_pd(roots, 0xd8));
    storeresidues(x, _mm256_unpacklo_pd(u, v));
    storeresidues(x + 4, _mm256_unpackhi_pd(u, v));
    return;
  }
  for (int pair = 0; pair < 2; ++pair) {
    u64* const at = x + 8 * pair;
    const __m256d a = loadresidues(at);
    const __m256d b = loadresidues(at + 4);
    __m256d u = _mm256_permute2f128_pd(a, b, 0x20);
    __m256d v = _mm256_permute2f128_pd(a, b, 0x31);
    butterfly(u, v, _mm256_permute4x64_pd(roots, pair == 0 ? 0x50 : 0xfa));
    storeresidues(at, _mm256_permute2f128_pd(u, v, 0x20));
    storeresidues(at + 4, _mm256_permute2f128_pd(u, v, 0x31));
  }
}

// forwardavx2 for half 1 or 2: four blocks (8 half residues) at a time, the rest portably.
PHI_AVX2 void forwardsmall(u64* x, std::size_t begin, std::size_t end, std::size_t half, const kernelfield& f) {
  const __m256d p = _mm256_set1_pd(static_cast<double>(f.p));
  const __m256d pinverse = _mm256_set1_pd(1.0 / static_cast<double>(f.p));
  const std::size_t group = 8 * half;
  std::size_t start = begin;
  for (; start + group <= end; start += group) {
    const std::size_t k = f.firstblock + start / (2 * half);
    smallblocks(x + start, half, fourroots(f.roots, k, false),
                [&](__m256d& u, __m256d& v, __m256d w) { forwardbutterfly(u, v, w, p, pinverse); });
  }
  forwardportable(x, start, end, half, f);
}

// inverseavx2 for half 1 or 2: four blocks at a time, whose mirrored roots descend within one level
// of the table where the first block is a multiple of four and not 0; others portably.
PHI_AVX2 void inversesmall(u64* x, std::size_t begin, std::size_t end, std::size_t half, const kernelfield& f) {
  const __m256d p = _mm256_set1_pd(static_cast<double>(f.p));
  const __m256d pinverse = _mm256_set1_pd(1.0 / static_cast<double>(f.p));
  const std::size_t group = 8 * half;
  std::size_t start = begin;
  for (; start + group <= end; start += group) {
    const std::size_t k = f.firstblock + start / (2 * half);
    if (k % 4 != 0 || k == 0) {
      inverseportable(x, start, start + group, half, f);
      continue;
    }
    smallblocks(x + start, half, fourroots(f.roots, mirror(k), true),
                [&](__m256d& u, __m256d& v, __m256d w) { inversebutterfly(u, v, w, p, pinverse, false); });
  }
  inverseportable(x, start, end, half, f);
}

PHI_AVX2 void forwardavx2(u64* x, std::size_t begin, std::size_t end, std::size_t half, const kernelfield& f) {
  if (half < 4) {
    forwardsmall(x, begin, end, half, f);
    return;
  }
  const __m256d p = _mm256_set1_pd(static_cast<double>(f.p));
  const __m256d twop = _mm256_add_pd(p, p);
  const __m256d pinverse = _mm256_set1_pd(1.0 / static_cast<double>(f.p));
  for (std::size_t start = begin; start < end; start += 2 * half) {
    const __m256d w = _mm256_set1_pd(static_cast<double>(f.roots[f.firstblock + start / (2 * half)]));
    for (std::size_t i = start; i < start + half; i += 4) {
      const __m256d u = reduceonce(loadresidues(x + i), twop);
      const __m256d t = mulmod(loadresidues(x + i + half), w, p, pinverse);
      storeresidues(x + i, _mm256_add_pd(u, t));
      storeresidues(x + i + half, _mm256_add_pd(_mm256_sub_pd(u, t), twop));
    }
  }
}

PHI_AVX2 void inverseavx2(u64* x, std::size_t begin, std::size_t end, std::size_t half, const kernelfield& f) {
  if (half < 4) {
    inversesmall(x, begin, end, half, f);
    return;
  }
  const __m256d p = _mm256_set1_pd(static_cast<double>(f.p));
  const __m256d twop = _mm256_add_pd(p, p);
  const __m256d pinverse = _mm256_set1_pd(1.0 / static_cast<double>(f.p));
  for (std::size_t start = begin; start < end; start += 2 * half) {
    const std::size_t k = f.firstblock + start / (2 * half);
    const __m256d w = _mm256_set1_pd(static_cast<double>(f.roots[mirror(k)]));
    for (std::size_t i = start; i < start + half; i += 4) {
      const __m256d u = loadresidues(x + i);
      const __m256d v = loadresidues(x + i + half);
      storeresidues(x + i, reduceonce(_mm256_add_pd(u, v), twop));
      const __m256d difference = k == 0 ? _mm256_sub_pd(u, v) : _mm256_sub_pd(v, u);
      storeresidues(x + i + half, mulmod(_mm256_add_pd(difference, twop), w, p, pinverse));
    }
  }
}

// Two levels at a time run on signed residues, which take no comparisons: loaded less an offset,
// stored plus one, the roots taken in (-p/2, p/2).

// The four residues at x, each below 2^52, less offset (below 2^52), as doubles.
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

// x w - q p for whole numbers x, w with |x w| < 2^102 and q the nearest whole number to
// fl(fl(x w) pinverse). That value is x w / p (1 + e) with |e| < 2^-51 (three roundings of 2^-53),
// so |q - x w / p| <= 1/2 + |x w / p| 2^-51 and the result lies within p/2 + |x w| 2^-51. It is
// exact: h = fl(x w) and l = x w - h (the fused multiply-add) are whole numbers, and h - q p, a whole
// number below 2^52 where the result is, comes from one rounding of an exact value.
PHI_AVX2 inline __m256d mulsigned(__m256d x, __m256d w, __m256d p, __m256d pinverse) {
  const __m256d high = _mm256_mul_pd(x, w);
  const __m256d low = _mm256_fmsub_pd(x, w, high);
  const __m256d quotient = _mm256_round_pd(_mm256_mul_pd(high, pinverse), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  return _mm256_add_pd(_mm256_fnmadd_pd(quotient, p, high), low);
}

// z - q p for a whole number |z| < 4p and q the nearest whole number to fl(z pinverse), within
// 1/2 + 4 2^-52 of z / p: the result lies within p/2 + 1.
PHI_AVX2 inline __m256d reducesigned(__m256d z, __m256d p, __m256d pinverse) {
  const __m256d quotient = _mm256_round_pd(_mm256_mul_pd(z, pinverse), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
  return _mm256_fnmadd_pd(quotient, p, z);
}

// A root w < p as the double of w or w - p, whichever lies in (-p/2, p/2).
inline double signedroot(u64 w, u64 p) {
  return static_cast<double>(w > p / 2 ? static_cast<std::int64_t>(w - p) : static_cast<std::int64_t>(w));
}

// The forward levels of half and half / 2 over the quarters (a, b, c, d) of each block of 2 half,
// for half >= 8. Bounds, with p < 2^50 and |w| < p/2: the inputs less 2p lie in [-2p, 2p); the
// first level's products in p/2 + p^2 2^-51 < p, its outputs within 3p; a' and c', reduced, within
// p/2 + 1; the second level's products within p/2 + 3p (p/2) 2^-51 < 5p/4; the outputs within
// 7p/4 + 1 < 2p, stored plus 2p: below 4p.
PHI_AVX2 void forwardtwoavx2(u64* x, std::size_t begin, std::size_t end, std::size_t half, const kernelfield& f) {
  if (half < 8) {
    forwardavx2(x, begin, end, half, f);
    kernelfield lower = f;
    lower.firstblock = 2 * f.firstblock;
    forwardavx2(x, begin, end, half / 2, lower);
    return;
  }
  const double twop = 2.0 * static_cast<double>(f.p);
  const __m256d p = _mm256_set1_pd(static_cast<double>(f.p));
  const __m256d pinverse = _mm256_set1_pd(1.0 / static_cast<double>(f.p));
  const std::size_t quarter = half / 2;
  for (std::size_t start = begin; start < end; start += 2 * half) {
    const std::size_t k = f.firstblock + start / (2 * half);
    const __m256d w = _mm256_set1_pd(signedroot(f.roots[k], f.p));
    const __m256d wa = _mm256_set1_pd(signedroot(f.roots[2 * k], f.p));
    const __m256d wc = _mm256_set1_pd(signedroot(f.roots[2 * k + 1], f.p));
    for (std::size_t i = start; i < start + quarter; i += 4) {
      const __m256d a = loadless(x + i, twop);
      const __m256d b = loadless(x + i + quarter, twop);
      const __m256d tc = mulsigned(loadless(x + i + half, twop), w, p, pinverse);
      const __m256d td = mulsigned(loadless(x + i + half + quarter, twop), w, p, pinverse);
      const __m256d a1 = reducesigned(_mm256_add_pd(a, tc), p, pinverse);
      const __m256d c1 = reducesigned(_mm256_sub_pd(a, tc), p, pinverse);
      const __m256d tb = mulsigned(_mm256_add_pd(b, td), wa, p, pinverse);
      const __m256d tdd = mulsigned(_mm256_sub_pd(b, td), wc, p, pinverse);
      storeplus(x + i, _mm256_add_pd(a1, tb), twop);
      storeplus(x + i + quarter, _mm256_sub_pd(a1, tb), twop);
      storeplus(x + i + half, _mm256_add_pd(c1, tdd), twop);
      storeplus(x + i + half + quarter, _mm256_sub_pd(c1, tdd), twop);
    }
  }
}

// The inverse levels of half / 2 and half over the quarters (a, b, c, d) of each block of 2 half,
// for half >= 8; (u, v) := (u + v, (v - u) w) with w = 1 / s_k up to sign as the portable pass
// takes it, or -1 for block 0. Bounds, with p < 2^50 and |w| < p/2 (or 1): the inputs less p lie in
// [-p, p); the first level's sums, reduced, within p/2 + 1, its products within p/2 + p^2 2^-51 < p;
// the second level's sums, reduced, within p/2 + 1, its products within p/2 + (p + 2) (p/2) 2^-51
// < 3p/4 + 1 and p/2 + p^2 2^-51 < p: the outputs, stored plus p, below 2p.
PHI_AVX2 void inversetwoavx2(u64* x, std::size_t begin, std::size_t end, std::size_t half, const kernelfield& f) {
  if (half < 8) {
    kernelfield lower = f;
    lower.firstblock = 2 * f.firstblock;
    inverseavx2(x, begin, end, half / 2, lower);
    inverseavx2(x, begin, end, half, f);
    return;
  }
  const double onep = static_cast<double>(f.p);
  const __m256d p = _mm256_set1_pd(onep);
  const __m256d pinverse = _mm256_set1_pd(1.0 / onep);
  const auto inverseroot = [&](std::size_t k) { return k == 0 ? -1.0 : signedroot(f.roots[mirror(k)], f.p); };
  const std::size_t quarter = half / 2;
  for (std::size_t start = begin; start < end; start += 2 * half) {
    const std::size_t k = f.firstblock + start / (2 * half);
    const __m256d w = _mm256_set1_pd(inverseroot(k));
    const __m256d wa = _mm256_set1_pd(inverseroot(2 * k));
    const __m256d wc = _mm256_set1_pd(inverseroot(2 * k + 1));
    for (std::size_t i = start; i < start + quarter; i += 4) {
      const __m256d a = loadless(x + i, onep);
      const __m256d b = loadless(x + i + quarter, onep);
      const __m256d c = loadless(x + i + half, onep);
      const __m256d d = loadless(x + i + half + quarter, onep);
      const __m256d a1 = reducesigned(_mm256_add_pd(a, b), p, pinverse);
      const __m256d b1 = mulsigned(_mm256_sub_pd(b, a), wa, p, pinverse);
      const __m256d c1 = reducesigned(_mm256_add_pd(c, d), p, pinverse);
      const __m256d d1 = mulsigned(_mm256_sub_pd(d, c), wc, p, pinverse);
      storeplus(x + i, reducesigned(_mm256_add_pd(a1, c1), p, pinverse), onep);
      storeplus(x + i + quarter, reducesigned(_mm256_add_pd(b1, d1), p, pinverse), onep);
      storeplus(x + i + half, mulsigned(_mm256_sub_pd(c1, a1), w, p, pinverse), onep);
      storeplus(x + i + half + quarter, mulsigned(_mm256_sub_pd(d1, b1), w, p, pinverse), onep);
    }
  }
}

PHI_AVX2 void pointwiseavx2(u64* x, const u64* y, std::size_t n, const kernelfield& f, const kernelconstant& scale) {
  const __m256d p = _mm256_set1_pd(static_cast<double>(f.p));
  const __m256d twop = _mm256_add_pd(p, p);
  const __m256d pinverse = _mm256_set1_pd(1.0 / static_cast<double>(f.p));
  const __m256d w = _mm256_set1_pd(static_cast<double>(scale.w));
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    // Both factors below 2p, so that their product over p stays below 2^52.
    const __m256d a = reduceonce(loadresidues(x + i), twop);
    const __m256d b = reduceonce(loadresidues(y + i), twop);
    storeresidues(x + i, mulmod(mulmod(a, b, p, pinverse), w, p, pinverse));
  }
  pointwiseportable(x + i, y + i, n - i, f, scale);
}

PHI_AVX2 void twistavx2(u64* x, std::size_t n, const kernelfield& f, const twisttable& t) {
  const __m256d p = _mm256_set1_pd(static_cast<double>(f.p));
  const __m256d pinverse = _mm256_set1_pd(1.0 / static_cast<double>(f.p));
  for (std::size_t row = 0; row < n / 128; ++row) {
    const __m256d high = _mm256_set1_pd(static_cast<double>(t.high[row]));
    u64* const at = x + 128 * row;
    for (std::size_t j = 0; j < 128; j += 4) {
      const __m256d low = loadresidues(t.low + j);
      storeresidues(at + j, mulmod(mulmod(loadresidues(at + j), high, p, pinverse), low, p, pinverse));
    }
  }
}

PHI_AVX2 void radix3avx2(u64* x, std::size_t third, const kernelfield& f, const kernelconstant& w1,
                         const kernelconstant& w2) {
  if (third % 4 != 0) {
    radix3portable(x, third, f, w1, w2);
    return;
  }
  const __m256d p = _mm256_set1_pd(static_cast<double>(f.p));
  const __m256d twop = _mm256_add_pd(p, p);
  const __m256d pinverse = _mm256_set1_pd(1.0 / static_cast<double>(f.p));
  const __m256d first = _mm256_set1_pd(static_cast<double>(w1.w));
  const __m256d second = _mm256_set1_pd(static_cast<double>(w2.w));
  for (std::size_t i = 0; i < third; i += 4) {
    const __m256d a = reduceonce(reduceonce(loadresidues(x + i), twop), p);
    const __m256d b = reduceonce(reduceonce(loadresidues(x + i + third), twop), p);
    const __m256d c = reduceonce(reduceonce(loadresidues(x + i + 2 * third), twop), p);
    // Below 3p, and below 5p less 2p where they reach it, as the portable step leaves them.
    const __m256d sum = reduceonce(_mm256_add_pd(_mm256_add_pd(a, b), c), twop);
    const __m256d one = _mm256_add_pd(a, _mm256_add_pd(mulmod(b, first, p, pinverse), mulmod(c, second, p, pinverse)));
    const __m256d two = _mm256_add_pd(a, _mm256_add_pd(mulmod(b, second, p, pinverse), mulmod(c, first, p, pinverse)));
    storeresidues(x + i, sum);
    storeresidues(x + i + third, reduceonce(one, twop));
    storeresidues(x + i + 2 * third, reduceonce(two, twop));
  }
}

const transformkernels avx2{"avx2",        64,         forwardavx2,   inverseavx2,    forwardtwoavx2,
                            inversetwoavx2, twistavx2, radix3avx2, pointwiseavx2, garnerportable};

}  // namespace

const transformkernels* avx2kernels() {
  static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return supported ? &avx2 : nullptr;
}

#else

const transformkernels* avx2kernels() { return nullptr; }

#endif
