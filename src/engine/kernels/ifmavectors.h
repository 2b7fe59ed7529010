// The AVX-512 IFMA kernels' vocabulary: eight residues to a vector (v8) in 52-bit integer lanes,
// each operation named by the range it takes its values to, as the passes of that set use them.
// Every function is compiled for AVX-512 IFMA alone; include this only where they are chosen at run
// time (ifma.cpp), within its x86-64 guard.
#pragma once

#include <immintrin.h>

#include <cstddef>
#include <cstdint>

#include "engine/kernels/transformkernels.h"

#define PHI_IFMA __attribute__((target("avx512f,avx512ifma")))

using v8 = __m512i;

// 2^52 - 1, the lanes' width.
PHI_IFMA inline v8 v8mask52() { return _mm512_set1_epi64((std::int64_t{1} << 52) - 1); }

// c in every lane.
PHI_IFMA inline v8 v8broadcast(std::uint64_t c) { return _mm512_set1_epi64(static_cast<std::int64_t>(c)); }

PHI_IFMA inline v8 v8load(const std::uint64_t* x) { return _mm512_loadu_si512(x); }

PHI_IFMA inline void v8store(std::uint64_t* x, v8 v) { _mm512_storeu_si512(x, v); }

// A prime in every lane, and twice it.
struct v8prime {
  v8 p;
  v8 twop;
};

PHI_IFMA inline v8prime v8primeof(std::uint64_t p) { return {v8broadcast(p), v8broadcast(2 * p)}; }

// A constant w < p and its multiplier floor(w 2^52 / p) in every lane.
struct v8constant {
  v8 w;
  v8 shoup;
};

PHI_IFMA inline v8constant v8constantof(const kernelconstant& c) { return {v8broadcast(c.w), v8broadcast(c.shoup52)}; }

// The root s_k of f's table and its multiplier in every lane.
PHI_IFMA inline v8constant v8rootof(const kernelfield& f, std::size_t k) {
  return {v8broadcast(f.roots[k]), v8broadcast(f.shoup52[k])};
}

// x less m where x >= m: from [0, 2m) to [0, m).
PHI_IFMA inline v8 v8lessonce(v8 x, v8 m) { return _mm512_mask_sub_epi64(x, _mm512_cmpge_epu64_mask(x, m), x, m); }

// x from [0, 4p) to [0, 2p).
PHI_IFMA inline v8 v8reduce4pto2p(v8 x, const v8prime& q) { return v8lessonce(x, q.twop); }

// x from [0, 4p) to [0, p).
PHI_IFMA inline v8 v8reduce4ptop(v8 x, const v8prime& q) { return v8lessonce(v8lessonce(x, q.twop), q.p); }

// x w mod p in [0, 2p) for x < 2^52 (Shoup's multiplication by a constant): the quotient from the
// upper word of x wshoup, the remainder from the low 52 bits of x w - q p, which it fits.
PHI_IFMA inline v8 v8mulconstant2p(v8 x, const v8constant& c, const v8prime& q) {
  const v8 zero = _mm512_setzero_si512();
  const v8 quotient = _mm512_madd52hi_epu64(zero, x, c.shoup);
  const v8 product = _mm512_madd52lo_epu64(zero, x, c.w);
  const v8 taken = _mm512_madd52lo_epu64(zero, quotient, q.p);
  return _mm512_and_si512(_mm512_sub_epi64(product, taken), v8mask52());
}

// x w mod p in [0, p) for x < 2^52.
PHI_IFMA inline v8 v8mulconstantp(v8 x, const v8constant& c, const v8prime& q) {
  return v8lessonce(v8mulconstant2p(x, c, q), q.p);
}

// a b mod p in [0, 4p) for a, b < p: with a b = h 2^52 + l, the quotient is estimated from
// floor(a b / 2^49) (below 2^51) times barrett = floor(2^101 / p), and falls short of the true one
// by less than 3; the remainder fits 52 bits.
PHI_IFMA inline v8 v8mulmod4p(v8 a, v8 b, const v8prime& q, v8 barrett) {
  const v8 zero = _mm512_setzero_si512();
  const v8 low = _mm512_madd52lo_epu64(zero, a, b);
  const v8 high = _mm512_madd52hi_epu64(zero, a, b);
  const v8 top = _mm512_or_si512(_mm512_slli_epi64(high, 3), _mm512_srli_epi64(low, 49));
  const v8 quotient = _mm512_madd52hi_epu64(zero, top, barrett);
  const v8 taken = _mm512_madd52lo_epu64(zero, quotient, q.p);
  return _mm512_and_si512(_mm512_sub_epi64(low, taken), v8mask52());
}

// a + b mod p in [0, p) for a, b < p.
PHI_IFMA inline v8 v8addmodp(v8 a, v8 b, const v8prime& q) { return v8lessonce(_mm512_add_epi64(a, b), q.p); }

// a - b mod p in [0, p) for a, b < p.
PHI_IFMA inline v8 v8submodp(v8 a, v8 b, const v8prime& q) {
  const v8 difference = _mm512_sub_epi64(a, b);
  return _mm512_mask_add_epi64(difference, _mm512_cmplt_epu64_mask(a, b), difference, q.p);
}

// The forward butterfly (u, v) := (u + w v, u - w v), from values below 4p to values below 4p: u
// taken below 2p, and w v (Shoup's, v < 4p < 2^52) in [0, 2p).
PHI_IFMA inline void v8forwardbutterfly(v8& u, v8& v, const v8constant& w, const v8prime& q) {
  const v8 a = v8reduce4pto2p(u, q);
  const v8 t = v8mulconstant2p(v, w, q);
  u = _mm512_add_epi64(a, t);
  v = _mm512_add_epi64(_mm512_sub_epi64(a, t), q.twop);
}

// The inverse butterfly of segment k by the root w = s_mirror(k): (u, v) := (u + v, (v - u) w), or
// (u - v) w for the first segment, k = 0; from values below 2p to values below 2p.
PHI_IFMA inline void v8inversebutterfly(v8& u, v8& v, bool first, const v8constant& w, const v8prime& q) {
  const v8 sum = v8reduce4pto2p(_mm512_add_epi64(u, v), q);
  const v8 difference = first ? _mm512_sub_epi64(u, v) : _mm512_sub_epi64(v, u);
  v = v8mulconstant2p(_mm512_add_epi64(difference, q.twop), w, q);
  u = sum;
}

// Garner's digit t_i = (r - sofar) P_i^-1 mod p_i in [0, p_i), for r below 4 p_i and sofar below
// p_i.
PHI_IFMA inline v8 v8garnerdigit(const std::uint64_t* r, v8 sofar, const kernelconstant& inverse, const v8prime& q) {
  return v8mulconstantp(v8submodp(v8reduce4ptop(v8load(r), q), sofar, q), v8constantof(inverse), q);
}

// y mod p in [0, 2p) for any 64-bit y: the quotient within one of y / p's floor from the double
// floor(y / 2^12) 2^12 / p (the floor exact as a double, below 2^52; its error below 2^-36 as
// y / p < 2^15), then y - q p, in [-p, 2p) modulo 2^64, with p added where negative; plow and phigh
// are p's low and high 32 bits, scale 2^12 / p.
PHI_IFMA inline v8 v8reduce64to2p(v8 y, const v8prime& q, v8 plow, v8 phigh, __m512d scale) {
  const v8 twoto52 = _mm512_set1_epi64(0x4330000000000000);
  const __m512d magic = _mm512_castsi512_pd(twoto52);
  const __m512d high = _mm512_sub_pd(_mm512_castsi512_pd(_mm512_or_si512(_mm512_srli_epi64(y, 12), twoto52)), magic);
  const __m512d estimate = _mm512_roundscale_pd(_mm512_mul_pd(high, scale), _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
  const v8 quotient = _mm512_and_si512(_mm512_castpd_si512(_mm512_add_pd(estimate, magic)), v8mask52());
  const v8 taken =
      _mm512_add_epi64(_mm512_mul_epu32(quotient, plow), _mm512_slli_epi64(_mm512_mul_epu32(quotient, phigh), 32));
  const v8 r = _mm512_sub_epi64(y, taken);
  return _mm512_mask_add_epi64(r, _mm512_cmplt_epi64_mask(r, _mm512_setzero_si512()), r, q.p);
}
