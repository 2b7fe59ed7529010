// The transform's inner loops, one level of butterflies at a time, in a portable form and in forms
// for processor extensions, chosen once at run time; every form computes the same residues.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/numbers/decimal.h"

// What a pass needs of one prime: p < 2^50, its roots s_k = W^brev31(k) and their multipliers for
// Shoup's multiplication, floor(s_k 2^64 / p) and floor(s_k 2^52 / p).
struct kernelfield {
  std::uint64_t p;
  const std::uint64_t* roots;
  const std::uint64_t* shoup64;
  const std::uint64_t* shoup52;
  // For products of two residues: floor(2^101 / p) (below 2^52, as 2^49 < p), and p's divider.
  std::uint64_t barrett52;
  divider modulus;
  // The number of the passes' first segment: the segment of 2 distance from start is
  // k = firstblock + start / (2 distance), and takes s_k.
  std::size_t firstsegment;
};

// A constant multiplier modulo p: w and floor(w 2^64 / p), floor(w 2^52 / p).
struct kernelconstant {
  std::uint64_t w;
  std::uint64_t shoup64;
  std::uint64_t shoup52;
};

// Garner's constants for the mixed-radix digits of a coefficient from its residues r_i modulo the
// first three or four primes: with P_j = p0 ... p_(j - 1), t_0 = r0 and
// t_i = (r_i - (r0 + P_1 t1 + ... + P_(i - 1) t_(i - 1))) / P_i mod p_i, the coefficient being
// r0 + P_1 t1 + P_2 t2 (+ P_3 t3) while below P_3 (P_4). p0 > p1 > p2 > p3 > p0 / 2.
struct garnerconstants {
  std::uint64_t p[4];
  kernelconstant inverse[4];     // P_i^-1 mod p_i, for i >= 1
  kernelconstant partial[4][3];  // P_j mod p_i, for 1 <= j < i
};

// The positions to a row of a twist's powers: a twist takes a multiple of this many residues.
constexpr std::size_t twistrow = 128;

// The powers of a twist's root rho: low[j] = rho^j for j < twistrow and high[r] = rho^(twistrow r),
// each below p, with their multipliers for Shoup's multiplication, floor(w 2^b / p) for the
// kernels' multiplierbits b.
struct twisttable {
  const std::uint64_t* low;
  const std::uint64_t* lowshoup;
  const std::uint64_t* high;
  const std::uint64_t* highshoup;
};

struct transformkernels {
  const char* name;
  // The width b of the multipliers floor(w 2^b / p) of Shoup's multiplication that the passes take:
  // 64 (shoup64), or 52 (shoup52, and shoup64 for the first 16 roots only).
  int multiplierbits;
  // x[begin, end) := one level of the forward transform: in each segment of 2 distance from begin,
  // segment k (see kernelfield), (u, v) := (u + s_k v, u - s_k v); values below 4p in and out.
  void (*forwardpass)(std::uint64_t* x, std::size_t begin, std::size_t end, std::size_t distance, const kernelfield& f);
  // x[begin, end) := one level of the inverse: (u, v) := (u + v, (u - v) / s_k), values below 2p in
  // and out; 1 / s_k is -s_(3 2^j - 1 - k) for k in [2^j, 2^(j + 1)).
  void (*inversepass)(std::uint64_t* x, std::size_t begin, std::size_t end, std::size_t distance, const kernelfield& f);
  // Two levels in one pass, or null where the set has none: forwardpass of distance, then of
  // distance / 2 with the first segment doubled (the segments 2k and 2k + 1 that segment k splits
  // into); inversetwo the inverse passes of distance / 2 and distance in that order. distance >= 2.
  void (*forwardtwo)(std::uint64_t* x, std::size_t begin, std::size_t end, std::size_t distance, const kernelfield& f);
  void (*inversetwo)(std::uint64_t* x, std::size_t begin, std::size_t end, std::size_t distance, const kernelfield& f);
  // x[0, n) := x_i rho^i mod p, from values below 4p to values below 2p; n is a multiple of
  // twistrow, and rho^i = low[i mod twistrow] high[i / twistrow] (see twisttable).
  void (*twist)(std::uint64_t* x, std::size_t n, const kernelfield& f, const twisttable& t);
  // The radix-3 step over the thirds of an array of 3 third from x, at i < n (n <= third, a
  // multiple of 8): (a, b, c) := (a + b + c, a + w1 b + w2 c, a + w2 b + w1 c) at i, i + third, i +
  // 2 third; values below 4p in and out. With w1 a cube root of unity and w2 = w1^2, over every i
  // the thirds are then x modulo X^third - w1^t, t = 0, 1, 2; with the two swapped, it undoes that,
  // times 3.
  void (*radix3)(std::uint64_t* x, std::size_t n, std::size_t third, const kernelfield& f, const kernelconstant& w1,
                 const kernelconstant& w2);
  // x[0, n) := x y scale mod p, from values below 4p to values below 2p; y may be x.
  void (*pointwise)(std::uint64_t* x, const std::uint64_t* y, std::size_t n, const kernelfield& f,
                    const kernelconstant& scale);
  // digits[i * step + j] := t_i, below p_i, of the coefficient whose residue modulo p_i, below 4
  // p_i, stands at residues[i * stride + j], for j < n and i < primes (3 or 4).
  void (*garner)(const std::uint64_t* residues, std::size_t stride, std::size_t n, int primes, const garnerconstants& g,
                 std::uint64_t* digits, std::size_t step);
  // x[0, n) := the limbs u[0, n) modulo p, below 2p; when balanced, their balanced digits: u_i +
  // c_i, less 10^19 where u_i >= 10^19 / 2 but for the top limb u_(n - 1) when top, with c_i = 1
  // where u_(i - 1) >= 10^19 / 2 and c_0 = carry (0 or 1).
  void (*load)(std::uint64_t* x, const std::uint64_t* u, std::size_t n, bool balanced, std::uint64_t carry, bool top,
               const kernelfield& f);
};

// The portable kernels, for any processor.
const transformkernels& portablekernels();

// The AVX-512 IFMA kernels, or null when the processor lacks them.
const transformkernels* ifmakernels();

// The AVX2 kernels (with FMA), or null when the processor lacks them.
const transformkernels* avx2kernels();

// The kernels the transform uses: the fastest the processor offers, unless set.
const transformkernels& currentkernels();

// Makes the transform use kernels from now on (for tests and benchmarks of each form).
void usekernels(const transformkernels& kernels);

// Makes the transform use the kernels of that name ("portable", "avx512ifma") from now on; "" or
// why it cannot (no such kernels, or the processor cannot run them), the kernels then unchanged.
std::string usekernelsnamed(const std::string& name);

// Arithmetic modulo a prime p < 2^50, shared by the transform and its portable kernels.

// x * w mod p in [0, 2p), given wshoup = floor(w 2^64 / p) and w < p, for any 64-bit x (Shoup's
// multiplication by a constant).
inline std::uint64_t shoupmul(std::uint64_t x, std::uint64_t w, std::uint64_t wshoup, std::uint64_t p) {
  const auto quotient = static_cast<std::uint64_t>((decwide{x} * wshoup) >> 64);
  return x * w - quotient * p;
}

// x from [0, 4p) to [0, p).
inline std::uint64_t canonical(std::uint64_t x, std::uint64_t p) {
  if (x >= 2 * p) x -= 2 * p;
  if (x >= p) x -= p;
  return x;
}
