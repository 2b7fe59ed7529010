// The AVX-512 IFMA kernels: eight residues at a time in 52-bit integer vector arithmetic, each
// function compiled for those instructions alone and chosen only where the processor has them.
#include <cassert>
#include <cstdint>

#include "engine/kernels/portable.h"

#if defined(__x86_64__)

#include <immintrin.h>

namespace {

using u64 = std::uint64_t;

#define PHI_IFMA __attribute__((target("avx512f,avx512ifma")))

// GCC 12 warns that the AVX-512 permutes' pass-through operand, an undefined vector it makes
// itself, may be used uninitialised; the unmasked forms never read it.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// x * w mod p in [0, 2p) for x, w < 2^52, given wshoup = floor(w 2^52 / p): the quotient from the
// upper word of x wshoup, the remainder from the low 52 bits of x w - q p, which it fits.
PHI_IFMA inline __m512i shoupmul52(__m512i x, __m512i w, __m512i wshoup, __m512i p) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i quotient = _mm512_madd52hi_epu64(zero, x, wshoup);
  const __m512i product = _mm512_madd52lo_epu64(zero, x, w);
  const __m512i taken = _mm512_madd52lo_epu64(zero, quotient, p);
  return _mm512_and_si512(_mm512_sub_epi64(product, taken), _mm512_set1_epi64((std::int64_t{1} << 52) - 1));
}

// x less m where x >= m.
PHI_IFMA inline __m512i reduceonce(__m512i x, __m512i m) {
  return _mm512_mask_sub_epi64(x, _mm512_cmpge_epu64_mask(x, m), x, m);
}

// One forward butterfly: (u, v) := (u + w v, u - w v) from values below 4p to values below 4p, as
// u is taken below 2p and w v (Shoup's, v < 4p < 2^52) lies in [0, 2p).
PHI_IFMA inline void forwardbutterfly(__m512i& u, __m512i& v, __m512i w, __m512i ws, __m512i p, __m512i twop) {
  const __m512i a = reduceonce(u, twop);
  const __m512i t = shoupmul52(v, w, ws, p);
  u = _mm512_add_epi64(a, t);
  v = _mm512_add_epi64(_mm512_sub_epi64(a, t), twop);
}

// One inverse butterfly of segment k, root s_m (m = mirror(k)): (u, v) := (u + v, (v - u) s_m), or
// (u - v) s_m for k = 0, from values below 2p to values below 2p.
PHI_IFMA inline void inversebutterfly(__m512i& u, __m512i& v, bool first, __m512i w, __m512i ws, __m512i p,
                                      __m512i twop) {
  const __m512i sum = reduceonce(_mm512_add_epi64(u, v), twop);
  const __m512i difference = first ? _mm512_sub_epi64(u, v) : _mm512_sub_epi64(v, u);
  v = shoupmul52(_mm512_add_epi64(difference, twop), w, ws, p);
  u = sum;
}

// The root s_k and its multiplier, in every lane.
PHI_IFMA inline void rootof(const kernelfield& f, std::size_t k, __m512i& w, __m512i& ws) {
  w = _mm512_set1_epi64(static_cast<std::int64_t>(f.roots[k]));
  ws = _mm512_set1_epi64(static_cast<std::int64_t>(f.shoup52[k]));
}

// The lanes of two vectors a (0 .. 7) and b (8 .. 15) that hold the u (first) and v (second) parts
// of segments of 2 distance, distance = 1, 2 or 4, and the way back.
struct lanes {
  __m512i u, v, a, b;
};

PHI_IFMA lanes lanesfor(std::size_t distance) {
  switch (distance) {
    case 1:
      return {_mm512_set_epi64(14, 12, 10, 8, 6, 4, 2, 0), _mm512_set_epi64(15, 13, 11, 9, 7, 5, 3, 1),
              _mm512_set_epi64(11, 3, 10, 2, 9, 1, 8, 0), _mm512_set_epi64(15, 7, 14, 6, 13, 5, 12, 4)};
    case 2:
      return {_mm512_set_epi64(13, 12, 9, 8, 5, 4, 1, 0), _mm512_set_epi64(15, 14, 11, 10, 7, 6, 3, 2),
              _mm512_set_epi64(11, 10, 3, 2, 9, 8, 1, 0), _mm512_set_epi64(15, 14, 7, 6, 13, 12, 5, 4)};
    default:
      return {_mm512_set_epi64(11, 10, 9, 8, 3, 2, 1, 0), _mm512_set_epi64(15, 14, 13, 12, 7, 6, 5, 4),
              _mm512_set_epi64(11, 10, 9, 8, 3, 2, 1, 0), _mm512_set_epi64(15, 14, 13, 12, 7, 6, 5, 4)};
  }
}

// The roots (or their multipliers) of the 8 / distance segments from k, each repeated distance
// times: table entries k + lane / distance; descending from k when down (the inverse's mirrored
// roots).
PHI_IFMA __m512i rootvector(const u64* table, std::size_t k, std::size_t distance, bool down) {
  const std::size_t count = 8 / distance;
  const __m512i loaded =
      _mm512_maskz_loadu_epi64(static_cast<__mmask8>((1u << count) - 1), table + (down ? k + 1 - count : k));
  __m512i index;
  switch (distance) {
    case 1:
      index = down ? _mm512_set_epi64(0, 1, 2, 3, 4, 5, 6, 7) : _mm512_set_epi64(7, 6, 5, 4, 3, 2, 1, 0);
      break;
    case 2:
      index = down ? _mm512_set_epi64(0, 0, 1, 1, 2, 2, 3, 3) : _mm512_set_epi64(3, 3, 2, 2, 1, 1, 0, 0);
      break;
    default:
      index = down ? _mm512_set_epi64(0, 0, 0, 0, 1, 1, 1, 1) : _mm512_set_epi64(1, 1, 1, 1, 0, 0, 0, 0);
      break;
  }
  return _mm512_permutexvar_epi64(index, loaded);
}

// forwardifma for distance 1, 2 or 4: sixteen residues, 16 / (2 distance) segments, at a time.
PHI_IFMA void forwardsmall(u64* x, std::size_t begin, std::size_t end, std::size_t distance, const kernelfield& f) {
  if ((end - begin) % 16 != 0) {
    forwardportable(x, begin, end, distance, f);
    return;
  }
  const __m512i p = _mm512_set1_epi64(static_cast<std::int64_t>(f.p));
  const __m512i twop = _mm512_set1_epi64(static_cast<std::int64_t>(2 * f.p));
  const lanes l = lanesfor(distance);
  for (std::size_t start = begin; start < end; start += 16) {
    const std::size_t k = f.firstsegment + start / (2 * distance);
    const __m512i a = _mm512_loadu_si512(x + start);
    const __m512i b = _mm512_loadu_si512(x + start + 8);
    __m512i u = _mm512_permutex2var_epi64(a, l.u, b);
    __m512i v = _mm512_permutex2var_epi64(a, l.v, b);
    forwardbutterfly(u, v, rootvector(f.roots, k, distance, false), rootvector(f.shoup52, k, distance, false), p, twop);
    _mm512_storeu_si512(x + start, _mm512_permutex2var_epi64(u, l.a, v));
    _mm512_storeu_si512(x + start + 8, _mm512_permutex2var_epi64(u, l.b, v));
  }
}

// inverseifma for distance 1, 2 or 4; the 8 / distance segments of a vector take mirrored roots in
// one descending run only within one level (k in [2^j, 2^(j + 1))): segments that cross one, as the
// first segments of a transform do, go to the portable pass.
PHI_IFMA void inversesmall(u64* x, std::size_t begin, std::size_t end, std::size_t distance, const kernelfield& f) {
  if ((end - begin) % 16 != 0) {
    inverseportable(x, begin, end, distance, f);
    return;
  }
  const __m512i p = _mm512_set1_epi64(static_cast<std::int64_t>(f.p));
  const __m512i twop = _mm512_set1_epi64(static_cast<std::int64_t>(2 * f.p));
  const lanes l = lanesfor(distance);
  for (std::size_t start = begin; start < end; start += 16) {
    const std::size_t k = f.firstsegment + start / (2 * distance);
    if (k < 8 || __builtin_clzll(k) != __builtin_clzll(k + 8 / distance - 1)) {
      inverseportable(x, start, start + 16, distance, f);
      continue;
    }
    const std::size_t m = mirror(k);
    const __m512i a = _mm512_loadu_si512(x + start);
    const __m512i b = _mm512_loadu_si512(x + start + 8);
    __m512i u = _mm512_permutex2var_epi64(a, l.u, b);
    __m512i v = _mm512_permutex2var_epi64(a, l.v, b);
    inversebutterfly(u, v, false, rootvector(f.roots, m, distance, true), rootvector(f.shoup52, m, distance, true), p, twop);
    _mm512_storeu_si512(x + start, _mm512_permutex2var_epi64(u, l.a, v));
    _mm512_storeu_si512(x + start + 8, _mm512_permutex2var_epi64(u, l.b, v));
  }
}

PHI_IFMA void forwardifma(u64* x, std::size_t begin, std::size_t end, std::size_t distance, const kernelfield& f) {
  if (distance < 8) {
    forwardsmall(x, begin, end, distance, f);
    return;
  }
  const __m512i p = _mm512_set1_epi64(static_cast<std::int64_t>(f.p));
  const __m512i twop = _mm512_set1_epi64(static_cast<std::int64_t>(2 * f.p));
  for (std::size_t start = begin; start < end; start += 2 * distance) {
    __m512i w, ws;
    rootof(f, f.firstsegment + start / (2 * distance), w, ws);
    for (std::size_t i = start; i < start + distance; i += 8) {
      __m512i u = _mm512_loadu_si512(x + i);
      __m512i v = _mm512_loadu_si512(x + i + distance);
      forwardbutterfly(u, v, w, ws, p, twop);
      _mm512_storeu_si512(x + i, u);
      _mm512_storeu_si512(x + i + distance, v);
    }
  }
}

PHI_IFMA void inverseifma(u64* x, std::size_t begin, std::size_t end, std::size_t distance, const kernelfield& f) {
  if (distance < 8) {
    inversesmall(x, begin, end, distance, f);
    return;
  }
  const __m512i p = _mm512_set1_epi64(static_cast<std::int64_t>(f.p));
  const __m512i twop = _mm512_set1_epi64(static_cast<std::int64_t>(2 * f.p));
  for (std::size_t start = begin; start < end; start += 2 * distance) {
    const std::size_t k = f.firstsegment + start / (2 * distance);
    __m512i w, ws;
    rootof(f, mirror(k), w, ws);
    for (std::size_t i = start; i < start + distance; i += 8) {
      __m512i u = _mm512_loadu_si512(x + i);
      __m512i v = _mm512_loadu_si512(x + i + distance);
      inversebutterfly(u, v, k == 0, w, ws, p, twop);
      _mm512_storeu_si512(x + i, u);
      _mm512_storeu_si512(x + i + distance, v);
    }
  }
}

// forwardifma of distance, then of distance / 2 with the first segment doubled, in one pass: each
// segment of 2 distance (root s_k) as four quarters a, b, c, d, the pairs (a, c) and (b, d) by s_k,
// then (a, b) by s_2k and (c, d) by s_(2k + 1). Each level keeps values below 4p
// (forwardbutterfly). Distances below 16, whose quarters fill no vector, take the two passes.
PHI_IFMA void forwardtwoifma(u64* x, std::size_t begin, std::size_t end, std::size_t distance, const kernelfield& f) {
  if (distance < 16) {
    kernelfield lower = f;
    lower.firstsegment *= 2;
    forwardifma(x, begin, end, distance, f);
    forwardifma(x, begin, end, distance / 2, lower);
    return;
  }
  const __m512i p = _mm512_set1_epi64(static_cast<std::int64_t>(f.p));
  const __m512i twop = _mm512_set1_epi64(static_cast<std::int64_t>(2 * f.p));
  const std::size_t quarter = distance / 2;
  for (std::size_t start = begin; start < end; start += 2 * distance) {
    const std::size_t k = f.firstsegment + start / (2 * distance);
    __m512i w, ws, w0, ws0, w1, ws1;
    rootof(f, k, w, ws);
    rootof(f, 2 * k, w0, ws0);
    rootof(f, 2 * k + 1, w1, ws1);
    for (std::size_t i = start; i < start + quarter; i += 8) {
      __m512i a = _mm512_loadu_si512(x + i);
      __m512i b = _mm512_loadu_si512(x + i + quarter);
      __m512i c = _mm512_loadu_si512(x + i + distance);
      __m512i d = _mm512_loadu_si512(x + i + distance + quarter);
      forwardbutterfly(a, c, w, ws, p, twop);
      forwardbutterfly(b, d, w, ws, p, twop);
      forwardbutterfly(a, b, w0, ws0, p, twop);
      forwardbutterfly(c, d, w1, ws1, p, twop);
      _mm512_storeu_si512(x + i, a);
      _mm512_storeu_si512(x + i + quarter, b);
      _mm512_storeu_si512(x + i + distance, c);
      _mm512_storeu_si512(x + i + distance + quarter, d);
    }
  }
}

// inverseifma of distance / 2 with the first segment doubled, then of distance, in one pass: (a, b)
// by segment 2k and (c, d) by segment 2k + 1, then (a, c) and (b, d) by segment k. Each level keeps
// values below 2p (inversebutterfly). Distances below 16 take the two passes.
PHI_IFMA void inversetwoifma(u64* x, std::size_t begin, std::size_t end, std::size_t distance, const kernelfield& f) {
  if (distance < 16) {
    kernelfield lower = f;
    lower.firstsegment *= 2;
    inverseifma(x, begin, end, distance / 2, lower);
    inverseifma(x, begin, end, distance, f);
    return;
  }
  const __m512i p = _mm512_set1_epi64(static_cast<std::int64_t>(f.p));
  const __m512i twop = _mm512_set1_epi64(static_cast<std::int64_t>(2 * f.p));
  const std::size_t quarter = distance / 2;
  for (std::size_t start = begin; start < end; start += 2 * distance) {
    const std::size_t k = f.firstsegment + start / (2 * distance);
    __m512i w, ws, w0, ws0, w1, ws1;
    rootof(f, mirror(k), w, ws);
    rootof(f, mirror(2 * k), w0, ws0);
    rootof(f, mirror(2 * k + 1), w1, ws1);
    for (std::size_t i = start; i < start + quarter; i += 8) {
      __m512i a = _mm512_loadu_si512(x + i);
      __m512i b = _mm512_loadu_si512(x + i + quarter);
      __m512i c = _mm512_loadu_si512(x + i + distance);
      __m512i d = _mm512_loadu_si512(x + i + distance + quarter);
      inversebutterfly(a, b, k == 0, w0, ws0, p, twop);
      inversebutterfly(c, d, false, w1, ws1, p, twop);
      inversebutterfly(a, c, k == 0, w, ws, p, twop);
      inversebutterfly(b, d, k == 0, w, ws, p, twop);
      _mm512_storeu_si512(x + i, a);
      _mm512_storeu_si512(x + i + quarter, b);
      _mm512_storeu_si512(x + i + distance, c);
      _mm512_storeu_si512(x + i + distance + quarter, d);
    }
  }
}

// a b mod p in [0, 4p) for a, b < p: with a b = h 2^52 + l, the quotient is estimated from
// floor(a b / 2^49) (below 2^51) times floor(2^101 / p), and falls short of the true one by less
// than 3; the remainder fits 52 bits.
PHI_IFMA inline __m512i mulmod52(__m512i a, __m512i b, __m512i p, __m512i barrett) {
  const __m512i zero = _mm512_setzero_si512();
  const __m512i low = _mm512_madd52lo_epu64(zero, a, b);
  const __m512i high = _mm512_madd52hi_epu64(zero, a, b);
  const __m512i top = _mm512_or_si512(_mm512_slli_epi64(high, 3), _mm512_srli_epi64(low, 49));
  const __m512i quotient = _mm512_madd52hi_epu64(zero, top, barrett);
  const __m512i taken = _mm512_madd52lo_epu64(zero, quotient, p);
  return _mm512_and_si512(_mm512_sub_epi64(low, taken), _mm512_set1_epi64((std::int64_t{1} << 52) - 1));
}

PHI_IFMA void pointwiseifma(u64* x, const u64* y, std::size_t n, const kernelfield& f, const kernelconstant& scale) {
  const __m512i p = _mm512_set1_epi64(static_cast<std::int64_t>(f.p));
  const __m512i twop = _mm512_set1_epi64(static_cast<std::int64_t>(2 * f.p));
  const __m512i barrett = _mm512_set1_epi64(static_cast<std::int64_t>(f.barrett52));
  const __m512i w = _mm512_set1_epi64(static_cast<std::int64_t>(scale.w));
  const __m512i ws = _mm512_set1_epi64(static_cast<std::int64_t>(scale.shoup52));
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m512i a = reduceonce(reduceonce(_mm512_loadu_si512(x + i), twop), p);
    const __m512i b = reduceonce(reduceonce(_mm512_loadu_si512(y + i), twop), p);
    _mm512_storeu_si512(x + i, shoupmul52(mulmod52(a, b, p, barrett), w, ws, p));
  }
  pointwiseportable(x + i, y + i, n - i, f, scale);
}

// Two of Shoup's multiplications, as x below 4p < 2^52 and the first's product below 2p.
PHI_IFMA void twistifma(u64* x, std::size_t n, const kernelfield& f, const twisttable& t) {
  const __m512i p = _mm512_set1_epi64(static_cast<std::int64_t>(f.p));
  for (std::size_t top = 0; top < n; top += twistrow) {
    const __m512i factor = _mm512_set1_epi64(static_cast<std::int64_t>(t.high[top / twistrow]));
    const __m512i factorshoup = _mm512_set1_epi64(static_cast<std::int64_t>(t.highshoup[top / twistrow]));
    for (std::size_t i = 0; i < twistrow; i += 8) {
      const __m512i y = shoupmul52(_mm512_loadu_si512(x + top + i), factor, factorshoup, p);
      _mm512_storeu_si512(x + top + i,
                          shoupmul52(y, _mm512_loadu_si512(t.low + i), _mm512_loadu_si512(t.lowshoup + i), p));
    }
  }
}

PHI_IFMA void radix3ifma(u64* x, std::size_t n, std::size_t third, const kernelfield& f, const kernelconstant& w1,
                         const kernelconstant& w2) {
  const __m512i p = _mm512_set1_epi64(static_cast<std::int64_t>(f.p));
  const __m512i twop = _mm512_set1_epi64(static_cast<std::int64_t>(2 * f.p));
  const __m512i r1 = _mm512_set1_epi64(static_cast<std::int64_t>(w1.w));
  const __m512i s1 = _mm512_set1_epi64(static_cast<std::int64_t>(w1.shoup52));
  const __m512i r2 = _mm512_set1_epi64(static_cast<std::int64_t>(w2.w));
  const __m512i s2 = _mm512_set1_epi64(static_cast<std::int64_t>(w2.shoup52));
  assert(n % 8 == 0);
  for (std::size_t i = 0; i < n; i += 8) {
    const __m512i a = reduceonce(reduceonce(_mm512_loadu_si512(x + i), twop), p);
    const __m512i b = reduceonce(reduceonce(_mm512_loadu_si512(x + i + third), twop), p);
    const __m512i c = reduceonce(reduceonce(_mm512_loadu_si512(x + i + 2 * third), twop), p);
    const __m512i sum = reduceonce(_mm512_add_epi64(_mm512_add_epi64(a, b), c), twop);
    const __m512i first = _mm512_add_epi64(a, _mm512_add_epi64(shoupmul52(b, r1, s1, p), shoupmul52(c, r2, s2, p)));
    const __m512i second = _mm512_add_epi64(a, _mm512_add_epi64(shoupmul52(b, r2, s2, p), shoupmul52(c, r1, s1, p)));
    _mm512_storeu_si512(x + i, sum);
    _mm512_storeu_si512(x + i + third, reduceonce(first, twop));
    _mm512_storeu_si512(x + i + 2 * third, reduceonce(second, twop));
  }
}

// a - b mod p for a, b < p, below p.
PHI_IFMA inline __m512i submod(__m512i a, __m512i b, __m512i p) {
  return _mm512_mask_add_epi64(_mm512_sub_epi64(a, b), _mm512_cmplt_epu64_mask(a, b), _mm512_sub_epi64(a, b), p);
}

// The residues at x, below 4p, taken below p.
PHI_IFMA inline __m512i canonical52(const u64* x, __m512i p, __m512i twop) {
  return reduceonce(reduceonce(_mm512_loadu_si512(x), twop), p);
}

// x w mod p below p, for x < 2^52, w = c.w < p.
PHI_IFMA inline __m512i mulconstant(__m512i x, const kernelconstant& c, __m512i p) {
  return reduceonce(shoupmul52(x, _mm512_set1_epi64(static_cast<std::int64_t>(c.w)),
                               _mm512_set1_epi64(static_cast<std::int64_t>(c.shoup52)), p),
                    p);
}

PHI_IFMA void garnerifma(const u64* residues, std::size_t stride, std::size_t n, int primes, const garnerconstants& g,
                         u64* digits, std::size_t step) {
  __m512i p[4];
  __m512i twop[4];
  for (int i = 0; i < primes; ++i) {
    p[i] = _mm512_set1_epi64(static_cast<std::int64_t>(g.p[i]));
    twop[i] = _mm512_add_epi64(p[i], p[i]);
  }
  std::size_t j = 0;
  for (; j + 8 <= n; j += 8) {
    // r0 < p0 < 2 p_i, so one subtraction takes it below p_i.
    const __m512i r0 = canonical52(residues + 0 * stride + j, p[0], twop[0]);
    const __m512i t1 = mulconstant(
        submod(canonical52(residues + 1 * stride + j, p[1], twop[1]), reduceonce(r0, p[1]), p[1]), g.inverse[1], p[1]);
    const __m512i sofar2 =
        reduceonce(_mm512_add_epi64(reduceonce(r0, p[2]), mulconstant(t1, g.partial[2][1], p[2])), p[2]);
    const __m512i t2 =
        mulconstant(submod(canonical52(residues + 2 * stride + j, p[2], twop[2]), sofar2, p[2]), g.inverse[2], p[2]);
    _mm512_storeu_si512(digits + j, r0);
    _mm512_storeu_si512(digits + step + j, t1);
    _mm512_storeu_si512(digits + 2 * step + j, t2);
    if (primes == 4) {
      __m512i sofar3 = reduceonce(_mm512_add_epi64(reduceonce(r0, p[3]), mulconstant(t1, g.partial[3][1], p[3])), p[3]);
      sofar3 = reduceonce(_mm512_add_epi64(sofar3, mulconstant(t2, g.partial[3][2], p[3])), p[3]);
      const __m512i t3 =
          mulconstant(submod(canonical52(residues + 3 * stride + j, p[3], twop[3]), sofar3, p[3]), g.inverse[3], p[3]);
      _mm512_storeu_si512(digits + 3 * step + j, t3);
    }
  }
  garnerportable(residues + j, stride, n - j, primes, g, digits + j, step);
}

// y mod p in [0, 2p) for any 64-bit y: the quotient q within one of y / p's floor from the double
// y_hi 2^12 / p, y_hi = floor(y / 2^12) (exact as a double: below 2^52), whose error is below
// 2^-36 as y / p < 2^15; then y - q p, in [-p, 2p) modulo 2^64, with p added where negative.
PHI_IFMA inline __m512i reduce64(__m512i y, __m512i p, __m512i plow, __m512i phigh, __m512d scale) {
  const __m512i twoto52 = _mm512_set1_epi64(0x4330000000000000);
  const __m512d magic = _mm512_castsi512_pd(twoto52);
  const __m512d high = _mm512_sub_pd(_mm512_castsi512_pd(_mm512_or_si512(_mm512_srli_epi64(y, 12), twoto52)), magic);
  const __m512d estimate = _mm512_roundscale_pd(_mm512_mul_pd(high, scale), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const __m512i q = _mm512_and_si512(_mm512_castpd_si512(_mm512_add_pd(estimate, magic)),
                                     _mm512_set1_epi64((std::int64_t{1} << 52) - 1));
  const __m512i qp = _mm512_add_epi64(_mm512_mul_epu32(q, plow), _mm512_slli_epi64(_mm512_mul_epu32(q, phigh), 32));
  const __m512i r = _mm512_sub_epi64(y, qp);
  return _mm512_mask_add_epi64(r, _mm512_cmplt_epi64_mask(r, _mm512_setzero_si512()), r, p);
}

PHI_IFMA void loadifma(u64* x, const u64* u, std::size_t n, bool balanced, u64 carry, bool top, const kernelfield& f) {
  const __m512i p = _mm512_set1_epi64(static_cast<std::int64_t>(f.p));
  const __m512i plow = _mm512_set1_epi64(static_cast<std::int64_t>(f.p & 0xffffffff));
  const __m512i phigh = _mm512_set1_epi64(static_cast<std::int64_t>(f.p >> 32));
  const __m512d scale = _mm512_set1_pd(4096.0 / static_cast<double>(f.p));
  const __m512i balancedfrom = _mm512_set1_epi64(static_cast<std::int64_t>(decbase / 2));
  const __m512i minusbase = _mm512_set1_epi64(static_cast<std::int64_t>(f.p - decbase % f.p));
  const __m512i one = _mm512_set1_epi64(1);
  // The top limb, when it is one, stays whole: it goes by the portable form.
  const std::size_t vectors = (n - (balanced && top && n > 0 ? 1 : 0)) / 8 * 8;
  // Bit i of above: u_i >= 10^19 / 2, so that u_i takes 10^19 off and u_(i + 1) carries 1; a
  // vector's carries are its own bits moved up one, and the last of the vector before (x may be u
  // itself, so that u_(i - 1) is gone when u_i is read).
  unsigned carries = static_cast<unsigned>(carry);
  for (std::size_t i = 0; i < vectors; i += 8) {
    __m512i y = _mm512_loadu_si512(u + i);
    if (balanced) {
      const __mmask8 above = _mm512_cmpge_epu64_mask(y, balancedfrom);
      const auto carried = static_cast<__mmask8>((above << 1) | carries);
      carries = above >> 7;
      y = _mm512_mask_add_epi64(y, carried, y, one);
      y = _mm512_mask_add_epi64(y, above, y, minusbase);
    }
    _mm512_storeu_si512(x + i, reduce64(y, p, plow, phigh, scale));
  }
  loadportable(x + vectors, u + vectors, n - vectors, balanced, carries, top, f);
}

const transformkernels ifma{"avx512ifma",  52,        forwardifma, inverseifma,   forwardtwoifma,
                            inversetwoifma, twistifma, radix3ifma,  pointwiseifma, garnerifma, loadifma};

#pragma GCC diagnostic pop

}  // namespace

const transformkernels* ifmakernels() {
  static const bool supported = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512ifma");
  return supported ? &ifma : nullptr;
}

#else

const transformkernels* ifmakernels() { return nullptr; }

#endif
