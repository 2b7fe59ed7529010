// The portable kernels: 64-bit integer arithmetic, for any processor.
#include <cassert>
#include <cstdint>

#include "engine/kernels/portable.h"

using u64 = std::uint64_t;
using u128 = decwide;

// Only u is brought below 2p on the way in; shoupmul takes v unreduced and returns t below 2p.
// Both outputs then stay below 4p, which is what the next level accepts, so no pass ends with a
// full reduction.
void forwardportable(u64* x, std::size_t begin, std::size_t end, std::size_t distance, const kernelfield& f) {
  const u64 p = f.p;
  const u64 twop = 2 * p;
  for (std::size_t start = begin; start < end; start += 2 * distance) {
    // start counts from x, not from begin, so a level split into several ranges picks the same
    // roots as one whole pass. With firstsegment 0 and distance 4, start 16 gives k = 2.
    const std::size_t k = f.firstsegment + start / (2 * distance);
    const u64 w = f.roots[k];
    const u64 ws = f.shoup64[k];
    for (std::size_t i = start; i < start + distance; ++i) {
      u64 u = x[i];
      if (u >= twop) u -= twop;
      const u64 t = shoupmul(x[i + distance], w, ws, p);
      x[i] = u + t;
      // u - t may wrap below zero; adding 2p wraps it back, to a value in (0, 4p).
      x[i + distance] = u - t + twop;
    }
  }
}

void inverseportable(u64* x, std::size_t begin, std::size_t end, std::size_t distance, const kernelfield& f) {
  const u64 p = f.p;
  const u64 twop = 2 * p;
  for (std::size_t start = begin; start < end; start += 2 * distance) {
    const std::size_t k = f.firstsegment + start / (2 * distance);
    // The mirrored index stays within k's own power-of-two range: k = 5 gives 3 * 4 - 1 - 5 = 6.
    const std::size_t m = mirror(k);
    const u64 w = f.roots[m];
    const u64 ws = f.shoup64[m];
    for (std::size_t i = start; i < start + distance; ++i) {
      const u64 u = x[i];
      const u64 v = x[i + distance];
      u64 sum = u + v;
      if (sum >= twop) sum -= twop;
      x[i] = sum;
      // The mirrored root is minus the inverse of s_k, so the difference is taken as v - u to
      // cancel the sign. Segment 0 mirrors to itself with root 1, its own inverse, and keeps u -
      // v. Adding 2p keeps either difference positive.
      x[i + distance] = shoupmul(k == 0 ? u - v + twop : v - u + twop, w, ws, p);
    }
  }
}

void pointwiseportable(u64* x, const u64* y, std::size_t n, const kernelfield& f, const kernelconstant& scale) {
  for (std::size_t i = 0; i < n; ++i) {
    x[i] = shoupmul(mulmod(canonical(x[i], f.p), canonical(y[i], f.p), f.modulus), scale.w, scale.shoup64, f.p);
  }
}

void radix3portable(u64* x, std::size_t n, std::size_t third, const kernelfield& f, const kernelconstant& w1,
                    const kernelconstant& w2) {
  const u64 p = f.p;
  const u64 twop = 2 * p;
  for (std::size_t i = 0; i < n; ++i) {
    // Full reduction here is what lets one conditional subtraction do for each sum below.
    const u64 a = canonical(x[i], p);
    const u64 b = canonical(x[i + third], p);
    const u64 c = canonical(x[i + 2 * third], p);
    u64 sum = a + b + c;
    if (sum >= twop) sum -= twop;
    // Below p + 2p + 2p = 5p, so below 3p after the subtraction, within the 4p allowed.
    u64 first = a + shoupmul(b, w1.w, w1.shoup64, p) + shoupmul(c, w2.w, w2.shoup64, p);
    if (first >= twop) first -= twop;
    // The constants trade places because w2 squared is w1^4 = w1.
    u64 second = a + shoupmul(b, w2.w, w2.shoup64, p) + shoupmul(c, w1.w, w1.shoup64, p);
    if (second >= twop) second -= twop;
    x[i] = sum;
    x[i + third] = first;
    x[i + 2 * third] = second;
  }
}

namespace {

// Splits each power into a row and a column factor, so i = 300 takes high[2] and low[44]. The
// first product may stay below 2p, since shoupmul takes any 64-bit x.
void twistportable(u64* x, std::size_t n, const kernelfield& f, const twisttable& t) {
  for (std::size_t i = 0; i < n; ++i) {
    const u64 y = shoupmul(x[i], t.high[i / twistrow], t.highshoup[i / twistrow], f.p);
    x[i] = shoupmul(y, t.low[i % twistrow], t.lowshoup[i % twistrow], f.p);
  }
}

// t_i from its residue r (below 4 p_i) and the value so far modulo p_i, sofar < bound p_i.
template <u64 bound>
inline u64 garnerdigit(const garnerconstants& g, int i, u64 r, u64 sofar) {
  // bound * p_i keeps the unsigned difference from going negative without changing it modulo p_i.
  const u64 t = shoupmul(r + bound * g.p[i] - sofar, g.inverse[i].w, g.inverse[i].shoup64, g.p[i]);
  return t >= g.p[i] ? t - g.p[i] : t;
}

// As the portable kernel does at j, with the residues at r[0], r[stride], ...; r0 < p0 < 2 p_i.
inline void garnerat(const u64* r, std::size_t stride, int primes, const garnerconstants& g, u64* digits,
                     std::size_t step) {
  const u64 r0 = canonical(r[0], g.p[0]);
  const u64 t1 = garnerdigit<2>(g, 1, r[stride], r0);
  // r0 and the product are each below 2 p2, hence the bound 4; the fourth digit adds one more
  // product, hence 6.
  const u64 t2 =
      garnerdigit<4>(g, 2, r[2 * stride], r0 + shoupmul(t1, g.partial[2][1].w, g.partial[2][1].shoup64, g.p[2]));
  digits[0] = r0;
  digits[step] = t1;
  digits[2 * step] = t2;
  if (primes == 4) {
    const u64 sofar = r0 + shoupmul(t1, g.partial[3][1].w, g.partial[3][1].shoup64, g.p[3]) +
                      shoupmul(t2, g.partial[3][2].w, g.partial[3][2].shoup64, g.p[3]);
    digits[3 * step] = garnerdigit<6>(g, 3, r[3 * stride], sofar);
  }
}

}  // namespace

void garnerportable(const u64* residues, std::size_t stride, std::size_t n, int primes, const garnerconstants& g,
                    u64* digits, std::size_t step) {
  for (std::size_t j = 0; j < n; ++j) garnerat(residues + j, stride, primes, g, digits + j, step);
}

void loadportable(u64* x, const u64* u, std::size_t n, bool balanced, u64 carry, bool top, const kernelfield& f) {
  const u64 p = f.p;
  // Shoup's multiplier for w = 1, which turns shoupmul into a reduction of any 64-bit limb without
  // a division.
  const u64 unitshoup = static_cast<u64>((u128{1} << 64) / p);
  if (!balanced) {
    for (std::size_t i = 0; i < n; ++i) x[i] = shoupmul(u[i], 1, unitshoup, p);
    return;
  }
  // -10^19 mod p, in (0, p]: u_i + c_i plus it, below 2^64, is the digit's residue when negative.
  const u64 minusbase = p - decbase % p;
  for (std::size_t i = 0; i < n; ++i) {
    const u64 limb = u[i];
    // Tested on the limb without its carry, so c_(i + 1) depends on u_i alone and a range can
    // start anywhere, given the limb before it.
    const u64 next = limb >= decbase / 2;  // c_(i + 1)
    // The mask is all ones where 10^19 is to be taken off, else zero. A limb of 7 * 10^18 becomes
    // the digit -3 * 10^18 and carries 1; the last limb under top stays as it is.
    x[i] = shoupmul(limb + carry + (minusbase & (0 - (next & u64{!top || i + 1 < n}))), 1, unitshoup, p);
    carry = next;
  }
}

namespace {

// The null entries are the two-level passes, so a caller must test for them and run two single
// levels instead.
const transformkernels portable{"portable",     64,      forwardportable,   inverseportable, nullptr, nullptr,
                                twistportable, radix3portable, pointwiseportable, garnerportable, loadportable};

}  // namespace

const transformkernels& portablekernels() { return portable; }
