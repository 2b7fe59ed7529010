// The AVX-512 IFMA kernels: eight residues at a time in 52-bit integer vector arithmetic (the
// vocabulary of ifmavectors.h), each function compiled for those instructions alone and chosen only
// where the processor has them.
#include <cassert>
#include <cstdint>

#include "engine/kernels/portable.h"

#if defined(__x86_64__)

#include "engine/kernels/ifmavectors.h"

namespace {

using u64 = std::uint64_t;

// GCC 12 warns that the AVX-512 permutes' pass-through operand, an undefined vector it makes
// itself, may be used uninitialised; the unmasked forms never read it.
#pragma GCC diagnostic push
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// The lanes of two vectors a (0 .. 7) and b (8 .. 15) that hold the u (first) and v (second) parts
// of segments of 2 distance, distance = 1, 2 or 4, and the way back.
struct lanes {
  v8 u, v, a, b;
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
PHI_IFMA v8 rootvector(const u64* table, std::size_t k, std::size_t distance, bool down) {
  const std::size_t count = 8 / distance;
  const v8 loaded =
      _mm512_maskz_loadu_epi64(static_cast<__mmask8>((1u << count) - 1), table + (down ? k + 1 - count : k));
  v8 index;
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

// The roots s_k, k from first, of the 8 / distance segments in a vector and their multipliers;
// descending from first when down (the inverse's mirrored roots).
PHI_IFMA v8constant rootsvector(const kernelfield& f, std::size_t first, std::size_t distance, bool down) {
  return {rootvector(f.roots, first, distance, down), rootvector(f.shoup52, first, distance, down)};
}

// The u and v parts of the sixteen residues at x, in segments of 2 distance (distance 1, 2 or 4).
PHI_IFMA inline void loadpairs(const u64* x, const lanes& l, v8& u, v8& v) {
  const v8 a = v8load(x);
  const v8 b = v8load(x + 8);
  u = _mm512_permutex2var_epi64(a, l.u, b);
  v = _mm512_permutex2var_epi64(a, l.v, b);
}

// u and v back at x as loadpairs took them.
PHI_IFMA inline void storepairs(u64* x, const lanes& l, v8 u, v8 v) {
  v8store(x, _mm512_permutex2var_epi64(u, l.a, v));
  v8store(x + 8, _mm512_permutex2var_epi64(u, l.b, v));
}

// The four quarters of a segment of 2 distance at i, a vector each: a at i, b at i + distance / 2,
// c at i + distance, d at i + 3 distance / 2.
struct quarters {
  v8 a, b, c, d;
};

PHI_IFMA inline quarters loadquarters(const u64* x, std::size_t i, std::size_t distance) {
  const std::size_t quarter = distance / 2;
  return {v8load(x + i), v8load(x + i + quarter), v8load(x + i + distance), v8load(x + i + distance + quarter)};
}

PHI_IFMA inline void storequarters(u64* x, std::size_t i, std::size_t distance, const quarters& q) {
  const std::size_t quarter = distance / 2;
  v8store(x + i, q.a);
  v8store(x + i + quarter, q.b);
  v8store(x + i + distance, q.c);
  v8store(x + i + distance + quarter, q.d);
}

// forwardifma for distance 1, 2 or 4: sixteen residues, 16 / (2 distance) segments, at a time.
// Inline, as are the passes that call it, so that the set-up of the passes over each span of a
// cache block folds into theirs. Measure: build/bench/multiply_bench
// --benchmark_filter=BM_root/10000000/1/, pinned to one processor.
PHI_IFMA inline void forwardsmallifma(u64* x, std::size_t begin, std::size_t end, std::size_t distance, const kernelfield& f) {
  if ((end - begin) % 16 != 0) {
    forwardportable(x, begin, end, distance, f);
    return;
  }
  const v8prime q = v8primeof(f.p);
  const lanes l = lanesfor(distance);
  for (std::size_t start = begin; start < end; start += 16) {
    v8 u, v;
    loadpairs(x + start, l, u, v);
    v8forwardbutterfly(u, v, rootsvector(f, f.firstsegment + start / (2 * distance), distance, false), q);
    storepairs(x + start, l, u, v);
  }
}

// inverseifma for distance 1, 2 or 4; the 8 / distance segments of a vector take mirrored roots in
// one descending run only within one level (k in [2^j, 2^(j + 1))): segments that cross one, as the
// first segments of a transform do, go to the portable pass.
PHI_IFMA inline void inversesmallifma(u64* x, std::size_t begin, std::size_t end, std::size_t distance, const kernelfield& f) {
  if ((end - begin) % 16 != 0) {
    inverseportable(x, begin, end, distance, f);
    return;
  }
  const v8prime q = v8primeof(f.p);
  const lanes l = lanesfor(distance);
  for (std::size_t start = begin; start < end; start += 16) {
    const std::size_t k = f.firstsegment + start / (2 * distance);
    if (k < 8 || __builtin_clzll(k) != __builtin_clzll(k + 8 / distance - 1)) {
      inverseportable(x, start, start + 16, distance, f);
      continue;
    }
    v8 u, v;
    loadpairs(x + start, l, u, v);
    v8inversebutterfly(u, v, false, rootsvector(f, mirror(k), distance, true), q);
    storepairs(x + start, l, u, v);
  }
}

PHI_IFMA inline void forwardifma(u64* x, std::size_t begin, std::size_t end, std::size_t distance, const kernelfield& f) {
  if (distance < 8) {
    forwardsmallifma(x, begin, end, distance, f);
    return;
  }
  const v8prime q = v8primeof(f.p);
  for (std::size_t start = begin; start < end; start += 2 * distance) {
    const v8constant w = v8rootof(f, f.firstsegment + start / (2 * distance));
    for (std::size_t i = start; i < start + distance; i += 8) {
      v8 u = v8load(x + i);
      v8 v = v8load(x + i + distance);
      v8forwardbutterfly(u, v, w, q);
      v8store(x + i, u);
      v8store(x + i + distance, v);
    }
  }
}

PHI_IFMA inline void inverseifma(u64* x, std::size_t begin, std::size_t end, std::size_t distance, const kernelfield& f) {
  if (distance < 8) {
    inversesmallifma(x, begin, end, distance, f);
    return;
  }
  const v8prime q = v8primeof(f.p);
  for (std::size_t start = begin; start < end; start += 2 * distance) {
    const std::size_t k = f.firstsegment + start / (2 * distance);
    const v8constant w = v8rootof(f, mirror(k));
    for (std::size_t i = start; i < start + distance; i += 8) {
      v8 u = v8load(x + i);
      v8 v = v8load(x + i + distance);
      v8inversebutterfly(u, v, k == 0, w, q);
      v8store(x + i, u);
      v8store(x + i + distance, v);
    }
  }
}

// forwardifma of distance, then of distance / 2 with the first segment doubled, in one pass: each
// segment of 2 distance (root s_k) as four quarters a, b, c, d, the pairs (a, c) and (b, d) by s_k,
// then (a, b) by s_2k and (c, d) by s_(2k + 1). Each level keeps values below 4p
// (v8forwardbutterfly). Distances below 16, whose quarters fill no vector, take the two passes.
PHI_IFMA void forwardtwoifma(u64* x, std::size_t begin, std::size_t end, std::size_t distance, const kernelfield& f) {
  if (distance < 16) {
    kernelfield lower = f;
    lower.firstsegment *= 2;
    forwardifma(x, begin, end, distance, f);
    forwardifma(x, begin, end, distance / 2, lower);
    return;
  }
  const v8prime q = v8primeof(f.p);
  for (std::size_t start = begin; start < end; start += 2 * distance) {
    const std::size_t k = f.firstsegment + start / (2 * distance);
    const v8constant w = v8rootof(f, k);
    const v8constant w0 = v8rootof(f, 2 * k);
    const v8constant w1 = v8rootof(f, 2 * k + 1);
    for (std::size_t i = start; i < start + distance / 2; i += 8) {
      quarters r = loadquarters(x, i, distance);
      v8forwardbutterfly(r.a, r.c, w, q);
      v8forwardbutterfly(r.b, r.d, w, q);
      v8forwardbutterfly(r.a, r.b, w0, q);
      v8forwardbutterfly(r.c, r.d, w1, q);
      storequarters(x, i, distance, r);
    }
  }
}

// inverseifma of distance / 2 with the first segment doubled, then of distance, in one pass: (a, b)
// by segment 2k and (c, d) by segment 2k + 1, then (a, c) and (b, d) by segment k. Each level keeps
// values below 2p (v8inversebutterfly). Distances below 16 take the two passes.
PHI_IFMA void inversetwoifma(u64* x, std::size_t begin, std::size_t end, std::size_t distance, const kernelfield& f) {
  if (distance < 16) {
    kernelfield lower = f;
    lower.firstsegment *= 2;
    inverseifma(x, begin, end, distance / 2, lower);
    inverseifma(x, begin, end, distance, f);
    return;
  }
  const v8prime q = v8primeof(f.p);
  for (std::size_t start = begin; start < end; start += 2 * distance) {
    const std::size_t k = f.firstsegment + start / (2 * distance);
    const v8constant w = v8rootof(f, mirror(k));
    const v8constant w0 = v8rootof(f, mirror(2 * k));
    const v8constant w1 = v8rootof(f, mirror(2 * k + 1));
    for (std::size_t i = start; i < start + distance / 2; i += 8) {
      quarters r = loadquarters(x, i, distance);
      v8inversebutterfly(r.a, r.b, k == 0, w0, q);
      v8inversebutterfly(r.c, r.d, false, w1, q);
      v8inversebutterfly(r.a, r.c, k == 0, w, q);
      v8inversebutterfly(r.b, r.d, k == 0, w, q);
      storequarters(x, i, distance, r);
    }
  }
}

PHI_IFMA void pointwiseifma(u64* x, const u64* y, std::size_t n, const kernelfield& f, const kernelconstant& scale) {
  const v8prime q = v8primeof(f.p);
  const v8 barrett = v8broadcast(f.barrett52);
  const v8constant w = v8constantof(scale);
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const v8 a = v8reduce4ptop(v8load(x + i), q);
    const v8 b = v8reduce4ptop(v8load(y + i), q);
    v8store(x + i, v8mulconstant2p(v8mulmod4p(a, b, q, barrett), w, q));
  }
  pointwiseportable(x + i, y + i, n - i, f, scale);
}

// Two of Shoup's multiplications, as x below 4p < 2^52 and the first's product below 2p.
PHI_IFMA void twistifma(u64* x, std::size_t n, const kernelfield& f, const twisttable& t) {
  const v8prime q = v8primeof(f.p);
  for (std::size_t top = 0; top < n; top += twistrow) {
    const v8constant high{v8broadcast(t.high[top / twistrow]), v8broadcast(t.highshoup[top / twistrow])};
    for (std::size_t i = 0; i < twistrow; i += 8) {
      const v8 y = v8mulconstant2p(v8load(x + top + i), high, q);
      v8store(x + top + i, v8mulconstant2p(y, v8constant{v8load(t.low + i), v8load(t.lowshoup + i)}, q));
    }
  }
}

PHI_IFMA void radix3ifma(u64* x, std::size_t n, std::size_t third, const kernelfield& f, const kernelconstant& w1,
                         const kernelconstant& w2) {
  const v8prime q = v8primeof(f.p);
  const v8constant first = v8constantof(w1);
  const v8constant second = v8constantof(w2);
  assert(n % 8 == 0);
  for (std::size_t i = 0; i < n; i += 8) {
    const v8 a = v8reduce4ptop(v8load(x + i), q);
    const v8 b = v8reduce4ptop(v8load(x + i + third), q);
    const v8 c = v8reduce4ptop(v8load(x + i + 2 * third), q);
    const v8 sum = _mm512_add_epi64(_mm512_add_epi64(a, b), c);
    const v8 one = _mm512_add_epi64(a, _mm512_add_epi64(v8mulconstant2p(b, first, q), v8mulconstant2p(c, second, q)));
    const v8 two = _mm512_add_epi64(a, _mm512_add_epi64(v8mulconstant2p(b, second, q), v8mulconstant2p(c, first, q)));
    v8store(x + i, v8reduce4pto2p(sum, q));
    v8store(x + i + third, v8reduce4pto2p(one, q));
    v8store(x + i + 2 * third, v8reduce4pto2p(two, q));
  }
}

PHI_IFMA void garnerifma(const u64* residues, std::size_t stride, std::size_t n, int primes, const garnerconstants& g,
                         u64* digits, std::size_t step) {
  v8prime q[4];
  for (int i = 0; i < primes; ++i) q[i] = v8primeof(g.p[i]);
  std::size_t j = 0;
  for (; j + 8 <= n; j += 8) {
    // r0 < p0 < 2 p_i, so one subtraction takes it below p_i.
    const v8 r0 = v8reduce4ptop(v8load(residues + j), q[0]);
    const v8 t1 = v8garnerdigit(residues + stride + j, v8lessonce(r0, q[1].p), g.inverse[1], q[1]);
    const v8 sofar2 = v8addmodp(v8lessonce(r0, q[2].p), v8mulconstantp(t1, v8constantof(g.partial[2][1]), q[2]), q[2]);
    const v8 t2 = v8garnerdigit(residues + 2 * stride + j, sofar2, g.inverse[2], q[2]);
    v8store(digits + j, r0);
    v8store(digits + step + j, t1);
    v8store(digits + 2 * step + j, t2);
    if (primes == 4) {
      v8 sofar3 = v8addmodp(v8lessonce(r0, q[3].p), v8mulconstantp(t1, v8constantof(g.partial[3][1]), q[3]), q[3]);
      sofar3 = v8addmodp(sofar3, v8mulconstantp(t2, v8constantof(g.partial[3][2]), q[3]), q[3]);
      v8store(digits + 3 * step + j, v8garnerdigit(residues + 3 * stride + j, sofar3, g.inverse[3], q[3]));
    }
  }
  garnerportable(residues + j, stride, n - j, primes, g, digits + j, step);
}

PHI_IFMA void loadifma(u64* x, const u64* u, std::size_t n, bool balanced, u64 carry, bool top, const kernelfield& f) {
  const v8prime q = v8primeof(f.p);
  const v8 plow = v8broadcast(f.p & 0xffffffff);
  const v8 phigh = v8broadcast(f.p >> 32);
  const __m512d scale = _mm512_set1_pd(4096.0 / static_cast<double>(f.p));
  const v8 balancedfrom = v8broadcast(decbase / 2);
  const v8 minusbase = v8broadcast(f.p - decbase % f.p);
  const v8 one = v8broadcast(1);
  // The top limb, when it is one, stays whole: it goes by the portable form.
  const std::size_t vectors = (n - (balanced && top && n > 0 ? 1 : 0)) / 8 * 8;
  // Bit i of above: u_i >= 10^19 / 2, so that u_i takes 10^19 off and u_(i + 1) carries 1; a
  // vector's carries are its own bits moved up one, and the last of the vector before (x may be u
  // itself, so that u_(i - 1) is gone when u_i is read).
  unsigned carries = static_cast<unsigned>(carry);
  for (std::size_t i = 0; i < vectors; i += 8) {
    v8 y = v8load(u + i);
    if (balanced) {
      const __mmask8 above = _mm512_cmpge_epu64_mask(y, balancedfrom);
      const auto carried = static_cast<__mmask8>((above << 1) | carries);
      carries = above >> 7;
      y = _mm512_mask_add_epi64(y, carried, y, one);
      y = _mm512_mask_add_epi64(y, above, y, minusbase);
    }
    v8store(x + i, v8reduce64to2p(y, q, plow, phigh, scale));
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
