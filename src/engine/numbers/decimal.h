// Decimal numbers in base 10^19: natural numbers held as arrays of 64-bit limbs, least significant
// first, each limb 0 .. 10^19 - 1, so that the limbs are the decimal digits nineteen at a time. The
// functions work on spans given as a pointer and a length, as GMP's mpn layer does; a result may
// alias an operand only where its contract says so.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>

using declimb = std::uint64_t;

// Twice a limb's width, for products of two limbs.
__extension__ typedef unsigned __int128 decwide;

// Asserts that a carry or borrow that a contract says is zero is zero; the carry is computed
// either way, so the call it comes from runs in every build.
inline void assertnocarry(declimb carry) {
  assert(carry == 0);
  static_cast<void>(carry);
}

// Whether u (len n) and v (len m) share a limb.
inline bool decoverlap(const declimb* u, std::size_t n, const declimb* v, std::size_t m) {
  const auto a = reinterpret_cast<std::uintptr_t>(u);
  const auto b = reinterpret_cast<std::uintptr_t>(v);
  return n != 0 && m != 0 && a < b + m * sizeof(declimb) && b < a + n * sizeof(declimb);
}

// The base: one limb holds nineteen decimal digits.
constexpr declimb decbase = 10000000000000000000ULL;
constexpr int decdigits = 19;

// w := u (len n) + v (len m), n >= m, over n limbs; returns the carry out (0 or 1). w may be u or v.
declimb decadd(declimb* w, const declimb* u, std::size_t n, const declimb* v, std::size_t m);

// w := u (len n) + c over n limbs, c < 10^19; returns the carry out. w may be u.
declimb decadd1(declimb* w, const declimb* u, std::size_t n, declimb c);

// w := u (len n) - v (len m), n >= m, over n limbs; returns the borrow out (0 or 1). w may be u or v.
declimb decsub(declimb* w, const declimb* u, std::size_t n, const declimb* v, std::size_t m);

// w := u (len n) - c over n limbs, c < 10^19; returns the borrow out. w may be u.
declimb decsub1(declimb* w, const declimb* u, std::size_t n, declimb c);

// w := u (len n) * f over n limbs, f < 2^63; returns the limb carried out (below f). w may be u.
declimb decmul1(declimb* w, const declimb* u, std::size_t n, declimb f);

// w := (10^(19 n) - 1) - (u (len n) * f mod 10^(19 n)), the nines' complement of the product's
// limbs, f < 2^63; returns the limb carried out of the product (below f). w may be u.
declimb decninemul1(declimb* w, const declimb* u, std::size_t n, declimb f);

// w := w (len n) + u (len n) * f over n limbs, f < 10^19; returns the limb carried out (at most f).
declimb decaddmul1(declimb* w, const declimb* u, std::size_t n, declimb f);

// w := w (len n) - u (len n) * f over n limbs, f < 10^19; returns the limb borrowed out (at most f),
// which the result, read over n limbs, lacks times 10^(19 n).
declimb decsubmul1(declimb* w, const declimb* u, std::size_t n, declimb f);

// w := floor(u (len n) / d) over n limbs, 0 < d < 2^63; returns the remainder. w may be u.
declimb decdiv1(declimb* w, const declimb* u, std::size_t n, declimb d);

// Compares u and v, both of len n: -1, 0 or 1 as u < v, u = v, u > v.
int deccmp(const declimb* u, const declimb* v, std::size_t n);

// Compares u (len n + 1) with 2 v (v len n), without forming 2 v: -1, 0 or 1 as u < 2v, u = 2v, u > 2v.
int deccmptwice(const declimb* u, const declimb* v, std::size_t n);

// u (len n) mod q, for 1 < q < 2^62.
std::uint64_t decmod(const declimb* u, std::size_t n, std::uint64_t q);

// Writes u (len n) as 19 * n decimal digits, most significant first, with leading zeros.
void decwrite(char* text, const declimb* u, std::size_t n);

// Reads 19 * n decimal digits, most significant first, into u (len n).
void decread(declimb* u, std::size_t n, const char* text);

// Division by an invariant d below 2^64 through its reciprocal (Moller and Granlund, "Improved
// division by invariant integers", 2011): d normalised to d << shift, top bit set, and
// floor((2^128 - 1) / (d << shift)) - 2^64.
struct divider {
  int shift;
  declimb normalised;
  declimb reciprocal;
};

// The divider of d, 0 < d.
constexpr divider makedivider(declimb d) {
  const int shift = __builtin_clzll(d);
  const declimb normalised = d << shift;
  return {shift, normalised, static_cast<declimb>(~decwide{0} / normalised - (decwide{1} << 64))};
}

// The quotient of x by d for x < d * 2^64, with the remainder in rest.
inline declimb divide(const divider& d, decwide x, declimb& rest) {
  x <<= d.shift;
  const auto high = static_cast<declimb>(x >> 64);
  const auto low = static_cast<declimb>(x);
  // The estimate reciprocal high + (high + 1) 2^64 + low, in halves.
  const decwide product = decwide{d.reciprocal} * high;
  const declimb estimatelow = static_cast<declimb>(product) + low;
  declimb quotient = static_cast<declimb>(product >> 64) + high + 1 + (estimatelow < low);
  declimb remainder = low - quotient * d.normalised;
  // One step back about half the time: by a mask, as a branch would be mispredicted that often.
  const declimb back = -static_cast<declimb>(remainder > estimatelow);
  quotient += back;
  remainder += back & d.normalised;
  if (remainder >= d.normalised) {  // rare
    ++quotient;
    remainder -= d.normalised;
  }
  rest = remainder >> d.shift;
  return quotient;
}

// x mod d for x < d * 2^64.
inline declimb remainderof(const divider& d, decwide x) {
  declimb rest = 0;
  divide(d, x, rest);
  return rest;
}

// a b mod d for a b < d * 2^64.
inline declimb mulmod(declimb a, declimb b, const divider& d) { return remainderof(d, decwide{a} * b); }

// a^e mod d for a below the divisor d.
inline declimb powmod(declimb a, std::uint64_t e, const divider& d) {
  declimb result = remainderof(d, 1);
  for (; e != 0; e >>= 1, a = mulmod(a, a, d)) {
    if (e & 1) result = mulmod(result, a, d);
  }
  return result;
}

// The quotient of x by 10^19 for x < 10^19 * 2^64, with the remainder in rest.
inline declimb decsplit(decwide x, declimb& rest) {
  constexpr divider base = makedivider(decbase);
  return divide(base, x, rest);
}

// w := u (len n) * v (len m), by the schoolbook method, into n + m limbs; w aliases neither.
void decmulbasecase(declimb* w, const declimb* u, std::size_t n, const declimb* v, std::size_t m);
