// The AVX2 kernels: four residues at a time in double-precision vector arithmetic with fused
// multiply-add (the vocabulary of avx2vectors.h), each function compiled for those instructions
// alone and chosen only where the processor has them.
#include <cassert>
#include <cstdint>

#include "engine/kernels/portable.h"

#if defined(__x86_64__)

#include "engine/kernels/avx2vectors.h"

namespace {

using u64 = std::uint64_t;

// The forward level (v4forwardbutterfly) or, when inverse, the inverse one (v4inversebutterfly) on
// u and v by the roots w.
PHI_AVX2 inline void smallbutterfly(v4& u, v4& v, v4 w, bool inverse, const v4prime& q) {
  if (inverse) {
    v4inversebutterfly(u, v, w, q);
  } else {
    v4forwardbutterfly(u, v, w, q);
  }
}

// The level on the segments at x of distance 2 whose roots, repeated, are w: two segments of u0 u1
// v0 v1 in a and b, regrouped as (u0 u1) pairs and (v0 v1) pairs.
PHI_AVX2 inline void leveltwo(u64* x, v4 w, double offset, bool inverse, const v4prime& q) {
  const v4 a = v4loadless(x, offset);
  const v4 b = v4loadless(x + 4, offset);
  v4 u = _mm256_permute2f128_pd(a, b, 0x20);
  v4 v = _mm256_permute2f128_pd(a, b, 0x31);
  smallbutterfly(u, v, w, inverse, q);
  v4storeplus(x, _mm256_permute2f128_pd(u, v, 0x20), offset);
  v4storeplus(x + 4, _mm256_permute2f128_pd(u, v, 0x31), offset);
}

// One level of distance 1 or 2 over four segments, 4 distance pairs (u, v), from x, each loaded
// less offset and stored plus it: with distance 1, a = (u0 v0 u1 v1) and b = (u2 v2 u3 v3)
// regrouped as (u0 u2 u1 u3) and (v0 v2 v1 v3), the roots permuted alike; with distance 2, segments
// 0 and 1, then 2 and 3, as leveltwo takes them.
PHI_AVX2 inline void smallsegments(u64* x, std::size_t distance, v4 roots, double offset, bool inverse,
                                   const v4prime& q) {
  if (distance == 2) {
    leveltwo(x, _mm256_permute4x64_pd(roots, 0x50), offset, inverse, q);
    leveltwo(x + 8, _mm256_permute4x64_pd(roots, 0xfa), offset, inverse, q);
    return;
  }
  const v4 a = v4loadless(x, offset);
  const v4 b = v4loadless(x + 4, offset);
  v4 u = _mm256_unpacklo_pd(a, b);
  v4 v = _mm256_unpackhi_pd(a, b);
  smallbutterfly(u, v, _mm256_permute4x64_pd(roots, 0xd8), inverse, q);
  v4storeplus(x, _mm256_unpacklo_pd(u, v), offset);
  v4storeplus(x + 4, _mm256_unpackhi_pd(u, v), offset);
}

// forwardavx2 for distance 1 or 2: four segments (8 distance residues) at a time, the rest
// portably.
PHI_AVX2 void forwardsmallavx2(u64* x, std::size_t begin, std::size_t end, std::size_t distance, const kernelfield& f) {
  const double twop = 2.0 * static_cast<double>(f.p);
  const v4prime q = v4primeof(f.p);
  const std::size_t group = 8 * distance;
  std::size_t start = begin;
  for (; start + group <= end; start += group) {
    const std::size_t k = f.firstsegment + start / (2 * distance);
    smallsegments(x + start, distance, v4fourroots(f.roots, k, false, q), twop, false, q);
  }
  forwardportable(x, start, end, distance, f);
}

// inverseavx2 for distance 1 or 2: four segments at a time, whose mirrored roots descend within one
// level of the table where the first segment is a multiple of four and not 0; others portably.
PHI_AVX2 void inversesmallavx2(u64* x, std::size_t begin, std::size_t end, std::size_t distance, const kernelfield& f) {
  const double onep = static_cast<double>(f.p);
  const v4prime q = v4primeof(f.p);
  const std::size_t group = 8 * distance;
  std::size_t start = begin;
  for (; start + group <= end; start += group) {
    const std::size_t k = f.firstsegment + start / (2 * distance);
    if (k % 4 != 0 || k == 0) {
      inverseportable(x, start, start + group, distance, f);
      continue;
    }
    smallsegments(x + start, distance, v4fourroots(f.roots, mirror(k), true, q), onep, true, q);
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
    forwardsmallavx2(x, begin, end, distance, f);
    return;
  }
  const double twop = 2.0 * static_cast<double>(f.p);
  const v4prime q = v4primeof(f.p);
  for (std::size_t start = begin; start < end; start += 2 * distance) {
    const v4 w = _mm256_set1_pd(signedroot(f.roots[f.firstsegment + start / (2 * distance)], f.p));
    for (std::size_t i = start; i < start + distance; i += 4) {
      v4 u = v4loadless(x + i, twop);
      v4 v = v4loadless(x + i + distance, twop);
      v4forwardbutterfly(u, v, w, q);
      v4storeplus(x + i, u, twop);
      v4storeplus(x + i + distance, v, twop);
    }
  }
}

PHI_AVX2 void inverseavx2(u64* x, std::size_t begin, std::size_t end, std::size_t distance, const kernelfield& f) {
  if (distance < 4) {
    inversesmallavx2(x, begin, end, distance, f);
    return;
  }
  const double onep = static_cast<double>(f.p);
  const v4prime q = v4primeof(f.p);
  for (std::size_t start = begin; start < end; start += 2 * distance) {
    const v4 w = _mm256_set1_pd(inverseroot(f, f.firstsegment + start / (2 * distance)));
    for (std::size_t i = start; i < start + distance; i += 4) {
      v4 u = v4loadless(x + i, onep);
      v4 v = v4loadless(x + i + distance, onep);
      v4inversebutterfly(u, v, w, q);
      v4storeplus(x + i, u, onep);
      v4storeplus(x + i + distance, v, onep);
    }
  }
}

// The forward levels of distance and distance / 2 (distances 2 and 4 by forwardtwoone and
// forwardfourtwo) over the quarters (a, b, c, d) of each segment of 2 distance. Bounds, with p <
// 2^50 and |w| < p/2: the inputs less 2p lie in [-2p, 2p); the first level's products in p/2 + p^2
// 2^-51 < p, its outputs within 3p; a' and c', reduced, within p/2 + 1; the second level's products
// within p/2 + 3p (p/2) 2^-51 < 5p/4; the outputs within 7p/4 + 1 < 2p, stored plus 2p: below 4p.
// The levels of distances 4 and 2 on each segment of 8 in registers: the first as forwardavx2 takes
// it on the segment's two vectors, the second on them regrouped as in leveltwo, as
// v4forwardbutterfly bounds each (its outputs within 3p/2 + 1 serve as the next level's inputs,
// which may lie within 2p).
PHI_AVX2 void forwardfourtwo(u64* x, std::size_t begin, std::size_t end, const kernelfield& f) {
  const double twop = 2.0 * static_cast<double>(f.p);
  const v4prime q = v4primeof(f.p);
  for (std::size_t start = begin; start < end; start += 8) {
    const std::size_t k = f.firstsegment + start / 8;
    v4 a = v4loadless(x + start, twop);
    v4 b = v4loadless(x + start + 4, twop);
    v4forwardbutterfly(a, b, _mm256_set1_pd(signedroot(f.roots[k], f.p)), q);
    const double low = signedroot(f.roots[2 * k], f.p);
    const double high = signedroot(f.roots[2 * k + 1], f.p);
    v4 u = _mm256_permute2f128_pd(a, b, 0x20);
    v4 v = _mm256_permute2f128_pd(a, b, 0x31);
    v4forwardbutterfly(u, v, _mm256_setr_pd(low, low, high, high), q);
    v4storeplus(x + start, _mm256_permute2f128_pd(u, v, 0x20), twop);
    v4storeplus(x + start + 4, _mm256_permute2f128_pd(u, v, 0x31), twop);
  }
}

// The inverse levels of distances 2 and 4 on each segment of 8 in registers, as forwardfourtwo
// takes them; v4inversebutterfly's outputs, within p, serve as the next level's inputs as the
// loaded ones do.
PHI_AVX2 void inversefourtwo(u64* x, std::size_t begin, std::size_t end, const kernelfield& f) {
  const double onep = static_cast<double>(f.p);
  const v4prime q = v4primeof(f.p);
  for (std::size_t start = begin; start < end; start += 8) {
    const std::size_t k = f.firstsegment + start / 8;
    const v4 a = v4loadless(x + start, onep);
    const v4 b = v4loadless(x + start + 4, onep);
    const double low = inverseroot(f, 2 * k);
    const double high = inverseroot(f, 2 * k + 1);
    v4 u = _mm256_permute2f128_pd(a, b, 0x20);
    v4 v = _mm256_permute2f128_pd(a, b, 0x31);
    v4inversebutterfly(u, v, _mm256_setr_pd(low, low, high, high), q);
    v4 c = _mm256_permute2f128_pd(u, v, 0x20);
    v4 d = _mm256_permute2f128_pd(u, v, 0x31);
    v4inversebutterfly(c, d, _mm256_set1_pd(inverseroot(f, k)), q);
    v4storeplus(x + start, c, onep);
    v4storeplus(x + start + 4, d, onep);
  }
}

// The levels of distances 2 and 1 on four segments of 4 at a time, transposed so that each vector
// holds one position of the four segments: (0, 2) and (1, 3) by the segments' roots s_k .. s_(k +
// 3), then (0, 1) by s_2k, s_(2k + 2), .. and (2, 3) by s_(2k + 1), s_(2k + 3), ..; bounds as
// forwardfourtwo.
PHI_AVX2 void forwardtwoone(u64* x, std::size_t begin, std::size_t end, const kernelfield& f) {
  const double twop = 2.0 * static_cast<double>(f.p);
  const v4prime q = v4primeof(f.p);
  std::size_t start = begin;
  for (; start + 16 <= end; start += 16) {
    const std::size_t k = f.firstsegment + start / 4;
    v4 v[4];
    for (int r = 0; r < 4; ++r) v[r] = v4loadless(x + start + 4 * r, twop);
    v4transpose(v);
    const v4 w = v4fourroots(f.roots, k, false, q);
    v4forwardbutterfly(v[0], v[2], w, q);
    v4forwardbutterfly(v[1], v[3], w, q);
    const v4 low = v4fourroots(f.roots, 2 * k, false, q);
    const v4 high = v4fourroots(f.roots, 2 * k + 4, false, q);
    v4forwardbutterfly(v[0], v[1], _mm256_permute4x64_pd(_mm256_unpacklo_pd(low, high), 0xd8), q);
    v4forwardbutterfly(v[2], v[3], _mm256_permute4x64_pd(_mm256_unpackhi_pd(low, high), 0xd8), q);
    v4transpose(v);
    for (int r = 0; r < 4; ++r) v4storeplus(x + start + 4 * r, v[r], twop);
  }
  if (start < end) {
    forwardsmallavx2(x, start, end, 2, f);
    kernelfield lower = f;
    lower.firstsegment = 2 * f.firstsegment;
    forwardsmallavx2(x, start, end, 1, lower);
  }
}

// The inverse levels of distances 1 and 2 on four segments of 4 at a time, as forwardtwoone lays
// them out, where their mirrored roots descend within one level of the table (the first segment a
// multiple of four and not 0); others as two passes. With m = mirror(2k), the roots of segments 2k,
// 2k + 2, .. are entries m, m - 2, .., those of 2k + 1, 2k + 3, .. entries m - 1, m - 3, ..
PHI_AVX2 void inversetwoone(u64* x, std::size_t begin, std::size_t end, const kernelfield& f) {
  const double onep = static_cast<double>(f.p);
  const v4prime q = v4primeof(f.p);
  std::size_t start = begin;
  for (; start + 16 <= end; start += 16) {
    const std::size_t k = f.firstsegment + start / 4;
    if (k % 4 != 0 || k == 0) {
      kernelfield lower = f;
      lower.firstsegment = 2 * f.firstsegment;
      inversesmallavx2(x, start, start + 16, 1, lower);
      inversesmallavx2(x, start, start + 16, 2, f);
      continue;
    }
    v4 v[4];
    for (int r = 0; r < 4; ++r) v[r] = v4loadless(x + start + 4 * r, onep);
    v4transpose(v);
    const std::size_t m = mirror(2 * k);
    const v4 top = v4signedroots(f.roots + m - 3, q);     // entries m - 3 .. m
    const v4 bottom = v4signedroots(f.roots + m - 7, q);  // entries m - 7 .. m - 4
    v4inversebutterfly(v[0], v[1], _mm256_permute4x64_pd(_mm256_unpackhi_pd(top, bottom), 0x72), q);
    v4inversebutterfly(v[2], v[3], _mm256_permute4x64_pd(_mm256_unpacklo_pd(top, bottom), 0x72), q);
    const v4 w = v4fourroots(f.roots, mirror(k), true, q);
    v4inversebutterfly(v[0], v[2], w, q);
    v4inversebutterfly(v[1], v[3], w, q);
    v4transpose(v);
    for (int r = 0; r < 4; ++r) v4storeplus(x + start + 4 * r, v[r], onep);
  }
  if (start < end) {
    kernelfield lower = f;
    lower.firstsegment = 2 * f.firstsegment;
    inversesmallavx2(x, start, end, 1, lower);
    inversesmallavx2(x, start, end, 2, f);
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
  const v4prime q = v4primeof(f.p);
  const std::size_t quarter = distance / 2;
  for (std::size_t start = begin; start < end; start += 2 * distance) {
    const std::size_t k = f.firstsegment + start / (2 * distance);
    const v4 w = _mm256_set1_pd(signedroot(f.roots[k], f.p));
    const v4 wa = _mm256_set1_pd(signedroot(f.roots[2 * k], f.p));
    const v4 wc = _mm256_set1_pd(signedroot(f.roots[2 * k + 1], f.p));
    for (std::size_t i = start; i < start + quarter; i += 4) {
      const v4 a = v4loadless(x + i, twop);
      const v4 b = v4loadless(x + i + quarter, twop);
      const v4 tc = v4mulnear(v4loadless(x + i + distance, twop), w, q);
      const v4 td = v4mulnear(v4loadless(x + i + distance + quarter, twop), w, q);
      const v4 a1 = v4reducenear(_mm256_add_pd(a, tc), q);
      const v4 c1 = v4reducenear(_mm256_sub_pd(a, tc), q);
      const v4 tb = v4mulnear(_mm256_add_pd(b, td), wa, q);
      const v4 tdd = v4mulnear(_mm256_sub_pd(b, td), wc, q);
      v4storeplus(x + i, _mm256_add_pd(a1, tb), twop);
      v4storeplus(x + i + quarter, _mm256_sub_pd(a1, tb), twop);
      v4storeplus(x + i + distance, _mm256_add_pd(c1, tdd), twop);
      v4storeplus(x + i + distance + quarter, _mm256_sub_pd(c1, tdd), twop);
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
  const v4prime q = v4primeof(f.p);
  const std::size_t quarter = distance / 2;
  for (std::size_t start = begin; start < end; start += 2 * distance) {
    const std::size_t k = f.firstsegment + start / (2 * distance);
    const v4 w = _mm256_set1_pd(inverseroot(f, k));
    const v4 wa = _mm256_set1_pd(inverseroot(f, 2 * k));
    const v4 wc = _mm256_set1_pd(inverseroot(f, 2 * k + 1));
    for (std::size_t i = start; i < start + quarter; i += 4) {
      const v4 a = v4loadless(x + i, onep);
      const v4 b = v4loadless(x + i + quarter, onep);
      const v4 c = v4loadless(x + i + distance, onep);
      const v4 d = v4loadless(x + i + distance + quarter, onep);
      const v4 a1 = v4reducenear(_mm256_add_pd(a, b), q);
      const v4 b1 = v4mulnear(_mm256_sub_pd(b, a), wa, q);
      const v4 c1 = v4reducenear(_mm256_add_pd(c, d), q);
      const v4 d1 = v4mulnear(_mm256_sub_pd(d, c), wc, q);
      v4storeplus(x + i, v4reducenear(_mm256_add_pd(a1, c1), q), onep);
      v4storeplus(x + i + quarter, v4reducenear(_mm256_add_pd(b1, d1), q), onep);
      v4storeplus(x + i + distance, v4mulnear(_mm256_sub_pd(c1, a1), w, q), onep);
      v4storeplus(x + i + distance + quarter, v4mulnear(_mm256_sub_pd(d1, b1), w, q), onep);
    }
  }
}

// The factors, loaded less 2p and reduced, lie within p/2 + 1, their product after v4mulnear within
// p/2 + (p/2 + 1)^2 2^-51 < 5p/8, and that times the scale (|w| < p/2) within p/2 + (5p/8) (p/2)
// 2^-51 < 11p/16: stored plus p, below 2p.
PHI_AVX2 void pointwiseavx2(u64* x, const u64* y, std::size_t n, const kernelfield& f, const kernelconstant& scale) {
  const double twop = 2.0 * static_cast<double>(f.p);
  const v4prime q = v4primeof(f.p);
  const v4 w = _mm256_set1_pd(signedroot(scale.w, f.p));
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const v4 a = v4reducenear(v4loadless(x + i, twop), q);
    const v4 b = v4reducenear(v4loadless(y + i, twop), q);
    v4storeplus(x + i, v4mulnear(v4mulnear(a, b, q), w, q), static_cast<double>(f.p));
  }
  pointwiseportable(x + i, y + i, n - i, f, scale);
}

// With x less 2p in [-2p, 2p) and |high|, |low| < p/2, x high lies within p/2 + p^2 2^-51 < p after
// v4mulnear, and that times low within p/2 + (p^2 / 2) 2^-51 < 3p/4: stored plus p, below 2p.
PHI_AVX2 void twistavx2(u64* x, std::size_t n, const kernelfield& f, const twisttable& t) {
  const double twop = 2.0 * static_cast<double>(f.p);
  const v4prime q = v4primeof(f.p);
  alignas(32) double low[twistrow];
  for (std::size_t j = 0; j < twistrow; ++j) low[j] = signedroot(t.low[j], f.p);
  for (std::size_t row = 0; row < n / twistrow; ++row) {
    const v4 high = _mm256_set1_pd(signedroot(t.high[row], f.p));
    u64* const at = x + twistrow * row;
    for (std::size_t j = 0; j < twistrow; j += 4) {
      const v4 y = v4mulnear(v4loadless(at + j, twop), high, q);
      v4storeplus(at + j, v4mulnear(y, _mm256_load_pd(low + j), q), static_cast<double>(f.p));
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
  const v4prime q = v4primeof(f.p);
  const v4 first = _mm256_set1_pd(signedroot(w1.w, f.p));
  const v4 second = _mm256_set1_pd(signedroot(w2.w, f.p));
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const v4 a = v4loadless(x + i, twop);
    const v4 b = v4loadless(x + i + third, twop);
    const v4 c = v4loadless(x + i + 2 * third, twop);
    const v4 sum = _mm256_add_pd(_mm256_add_pd(a, b), c);
    const v4 one = _mm256_add_pd(a, _mm256_add_pd(v4mulnear(b, first, q), v4mulnear(c, second, q)));
    const v4 two = _mm256_add_pd(a, _mm256_add_pd(v4mulnear(b, second, q), v4mulnear(c, first, q)));
    v4storeplus(x + i, v4reducenear(sum, q), twop);
    v4storeplus(x + i + third, v4reducenear(one, q), twop);
    v4storeplus(x + i + 2 * third, v4reducenear(two, q), twop);
  }
  radix3portable(x + i, n - i, third, f, w1, w2);
}

// Bounds, with p0 > p1 > p2 > p3 > p0 / 2: r0 < 4 p0 reduced and taken up lies in [0, p0); t1 from
// r1 - r0, within 4 p1; the sum so far modulo p2, r0 + t1 (P_1 mod p2) with the product within
// p2/2 + 2 p2 (p2 / 2) 2^-51 < p2, below 3 p2, and r2 less it within 4 p2; modulo p3, r0 and two
// products each within p3, below 4 p3, and r3 less it within 8 p3: every value below 2^52.
PHI_AVX2 void garneravx2(const u64* residues, std::size_t stride, std::size_t n, int primes, const garnerconstants& g,
                         u64* digits, std::size_t step) {
  v4prime q[4];
  v4 inverse[4];
  v4 partial[4][3];
  for (int i = 0; i < primes; ++i) {
    q[i] = v4primeof(g.p[i]);
    inverse[i] = _mm256_set1_pd(signedroot(g.inverse[i].w, g.p[i]));
    for (int j = 1; j < i; ++j) partial[i][j] = _mm256_set1_pd(signedroot(g.partial[i][j].w, g.p[i]));
  }
  std::size_t j = 0;
  for (; j + 4 <= n; j += 4) {
    const v4 r0 = v4nonnegative(v4reducenear(v4loadless(residues + j, 0.0), q[0]), q[0]);
    const v4 t1 =
        v4garnerdigit(_mm256_sub_pd(v4loadless(residues + stride + j, 0.0), r0), inverse[1], q[1]);
    const v4 sofar2 = _mm256_add_pd(r0, v4mulnear(t1, partial[2][1], q[2]));
    const v4 t2 =
        v4garnerdigit(_mm256_sub_pd(v4loadless(residues + 2 * stride + j, 0.0), sofar2), inverse[2], q[2]);
    v4storeplus(digits + j, r0, 0.0);
    v4storeplus(digits + step + j, t1, 0.0);
    v4storeplus(digits + 2 * step + j, t2, 0.0);
    if (primes == 4) {
      const v4 sofar3 = _mm256_add_pd(_mm256_add_pd(r0, v4mulnear(t1, partial[3][1], q[3])),
                                           v4mulnear(t2, partial[3][2], q[3]));
      const v4 t3 =
          v4garnerdigit(_mm256_sub_pd(v4loadless(residues + 3 * stride + j, 0.0), sofar3), inverse[3], q[3]);
      v4storeplus(digits + 3 * step + j, t3, 0.0);
    }
  }
  garnerportable(residues + j, stride, n - j, primes, g, digits + j, step);
}

PHI_AVX2 void loadavx2(u64* x, const u64* u, std::size_t n, bool balanced, u64 carry, bool top, const kernelfield& f) {
  const __m256i p = _mm256_set1_epi64x(static_cast<std::int64_t>(f.p));
  const __m256i plow = _mm256_set1_epi64x(static_cast<std::int64_t>(f.p & 0xffffffff));
  const __m256i phigh = _mm256_set1_epi64x(static_cast<std::int64_t>(f.p >> 32));
  const v4 scale = _mm256_set1_pd(4096.0 / static_cast<double>(f.p));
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
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(x + i), v4reduce64to2p(y, p, plow, phigh, scale));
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
