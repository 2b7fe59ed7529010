// The AVX2 kernels: four residues at a time in double-precision vector arithmetic with fused
// multiply-add, each function compiled for those instructions alone and chosen only where the
// processor has them. Residues below 2^52 are exact in a double; Garner's digits, one pass over a
// product, and the levels of halves below four are the portable set's.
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

PHI_AVX2 void forwardavx2(u64* x, std::size_t begin, std::size_t end, std::size_t half, const kernelfield& f) {
  if (half < 4) {
    forwardportable(x, begin, end, half, f);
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
    inverseportable(x, begin, end, half, f);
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

const transformkernels avx2{"avx2",    64,         forwardavx2,   inverseavx2,
                            twistavx2, radix3avx2, pointwiseavx2, garnerportable};

}  // namespace

const transformkernels* avx2kernels() {
  static const bool supported = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return supported ? &avx2 : nullptr;
}

#else

const transformkernels* avx2kernels() { return nullptr; }

#endif
