/*
 * Builds each prime's constants and root tables on first use and extends the tables as longer
 * transforms ask for more. One lock covers the building, but callers read the returned field
 * outside it. A view holds bare pointers into the tables, so it must be taken after the last
 * extension of its field.
 */
#include "engine/transform/primes.h"

#include <algorithm>
#include <cassert>
#include <mutex>

// The quotient fits 64 bits only because w < p; a larger w would lose its top bits in the cast.
u64 shoupof(u64 w, u64 p) { return static_cast<u64>((u128{w} << 64) / p); }

kernelconstant constantof(u64 w, u64 p) { return {w, shoupof(w, p), static_cast<u64>((u128{w} << 52) / p)}; }

namespace {

std::mutex tablelock;

}  // namespace

const field& fieldfor(int i, std::size_t count) {
  static field fields[4];
  const std::lock_guard<std::mutex> guard(tablelock);
  field& f = fields[i];
  // A zero p marks a field not yet built.
  if (f.p == 0) {
    f.p = primelist[i].p;
    f.modulus = makedivider(f.p);
    f.barrett52 = static_cast<u64>((u128{1} << 101) / f.p);
    f.unitshoup = shoupof(1, f.p);
    // p - 1 = c 2^32, so the generator to the power c has order 2^32.
    f.root31 = powmod(primelist[i].generator, (f.p - 1) >> 32, f.modulus);
    const u64 inversetwo = (f.p + 1) / 2;
    f.halfpowers[0] = 1;
    for (int j = 1; j < 32; ++j) f.halfpowers[j] = mulmod(f.halfpowers[j - 1], inversetwo, f.modulus);
    f.roots.assign(1, 1);
    // By Fermat, 3^(p - 2) is the inverse of 3.
    f.third = powmod(3, f.p - 2, f.modulus);
    f.root96 = powmod(primelist[i].generator, (f.p - 1) / (3 * (u64{1} << 32)), f.modulus);
    const u64 cube = powmod(f.root96, u64{1} << 32, f.modulus);
    const u64 cubesquared = mulmod(cube, cube, f.modulus);
    f.omega = constantof(cube, f.p);
    f.omegasquared = constantof(cubesquared, f.p);
  }
  // Level j holds k in [2^j, 2^(j + 1)): s_k = s_(k - 2^j) W^(2^(30 - j)).
  if (f.roots.size() < count) f.roots.reserve(count);
  // Each round doubles the table, so its size stays a power of two: a count of 5 gives 8 roots.
  // From s_0 = 1, the first step W^(2^30) gives s_1.
  for (std::size_t have = f.roots.size(); have < count; have *= 2) {
    const u64 step = powmod(f.root31, u64{1} << (30 - __builtin_ctzll(have)), f.modulus);
    for (std::size_t k = 0; k < have; ++k) f.roots.push_back(mulmod(f.roots[k], step, f.modulus));
  }
  const bool takes52 = currentkernels().multiplierbits == 52;
  const std::size_t size = f.roots.size();
  const std::size_t wide = takes52 ? std::min<std::size_t>(size, 16) : size;
  if (f.rootshoups.size() < wide) f.rootshoups.reserve(wide);
  // Each companion table goes on from its own size, so it catches up if the kernels in use change
  // between calls.
  for (std::size_t k = f.rootshoups.size(); k < wide; ++k) f.rootshoups.push_back(shoupof(f.roots[k], f.p));
  if (takes52 && f.rootshoups52.size() < size) f.rootshoups52.reserve(size);
  for (std::size_t k = f.rootshoups52.size(); takes52 && k < size; ++k) {
    f.rootshoups52.push_back(static_cast<u64>((u128{f.roots[k]} << 52) / f.p));
  }
  return f;
}

kernelfield viewof(const field& f) {
  return {f.p, f.roots.data(), f.rootshoups.data(), f.rootshoups52.data(), f.barrett52, f.modulus, 0};
}

const declimb* productofprimes(int k) {
  struct products {
    declimb limbs[5][4] = {};
    products() {
      limbs[0][0] = 1;
      for (int i = 0; i < 4; ++i) {
        std::copy(limbs[i], limbs[i] + 4, limbs[i + 1]);
        assertnocarry(decmul1(limbs[i + 1], limbs[i + 1], 4, primelist[i].p));
      }
    }
  };
  static const products made;
  assert(k >= 1 && k <= 4);
  return made.limbs[k];
}
