/*
 * Multiplies numbers as convolutions of their limbs modulo several primes. One routine takes a
 * single prime through load, transforms, pointwise product and inverse, and the other three call
 * it once per prime. One of them leaves the primes' residues side by side. The two in-turn forms
 * add each prime's residues into w, top and the fractions before the array is used again, so the
 * prime written over w itself must come first.
 */
#include "engine/product/convolution.h"

#include <algorithm>
#include <cassert>
#include <cstdint>

#include "engine/numbers/wrapped.h"
#include "engine/product/recombination.h"
#include "engine/product/recombinationinturn.h"
#include "engine/transform/levels.h"
#include "engine/transform/split.h"
#include "system/memory/bigblocks.h"
#include "system/running/threads.h"

void convolveprime(u64* x, u64* other, std::size_t length, const declimb* u, std::size_t n, const declimb* v,
                   std::size_t m, bool balanced, u64 bias, const field& f, bool negacyclic, u64 factor) {
  // The bias is added after the factor: raised by bias factor, the coefficients come out raised by bias.
  if (factor != 1) bias = mulmod(bias, factor, f.modulus);
  const int thirds = threefold(length) ? 3 : 1;
  const std::size_t third = length / static_cast<std::size_t>(thirds);
  const std::size_t range = third / 2;
  // The same limit as third >= 2 cacheblock in convolve, which runs two primes side by side only
  // where each takes this undivided path.
  if (range < cacheblock) {
    if (negacyclic) {
      loadnegacyclic(x, length, u, n, balanced, f);
      if (u != v) loadnegacyclic(other, length, v, m, balanced, f);
      pointwise(x, u == v ? x : other, 0, length, length, f, factor);
      inversenegacyclic(x, length, bias, f);
      return;
    }
    loadforward(x, length, u, n, balanced, f);
    if (u != v) loadforward(other, length, v, m, balanced, f);
    pointwise(x, u == v ? x : other, 0, length, length, f, factor);
    // A constant added to every coefficient changes only a cyclic transform's value at 1, so it
    // can go in before the inverse. 1 is no root of X^N + 1, so the negacyclic path hands the bias
    // to the inverse.
    raisecoefficients(x, bias, f);
    inversewhole(x, length, f);
    return;
  }
  loadsplit(x, length, u, n, balanced, f, negacyclic);
  if (u != v) loadsplit(other, length, v, m, balanced, f, negacyclic);
  // Range i is part i % 2 of third i / 2.
  const std::size_t ranges = rangesatonce(length);
  parallelfor(ranges, [&](std::size_t i) {
    // With N = 3M, range 5 is the upper half of the last third: base = 2M, begin = M / 2.
    const std::size_t base = i / 2 * third;
    const std::size_t begin = i % 2 * range;
    if (u != v) forwardrange(other + base, begin, begin + range, f, 0, ranges);
    productrange(x + base, u == v ? x + base : other + base, begin, begin + range, length, f, factor,
                 i == 0 && !negacyclic ? bias : 0);
  });
  unsplit(x, length, negacyclic ? bias : 0, f, negacyclic);
}

void convolve(u64* residues, std::size_t length, transformplan plan, const declimb* u, std::size_t n,
              const declimb* v, std::size_t m) {
  assert(!plan.balanced || plan.primes == 3);
  const int primes = plan.primes;
  const bool balanced = plan.balanced;
  const auto slot = [&](int i) { return residues + static_cast<std::size_t>(i) * length; };
  bigblock<u64> other(u == v ? 0 : length);
  const auto bias = [&](int i) { return balanced ? biasfor(primes).beta[i] : 0; };
  const auto prime = [&](int i, u64* beside) {
    convolveprime(slot(i), beside, length, u, n, v, m, balanced, bias(i), fieldfor(i, rootcount(length)), false);
  };
  // Transforms whose thirds' halves are cache blocks share each prime's pieces (see convolveprime).
  const std::size_t third = threefold(length) ? length / 3 : length;
  if (!sharestransform(length) || third >= 2 * cacheblock) {
    for (int i = 0; i < primes; ++i) prime(i, other.data());
    return;
  }
  // Slot 2 is free as scratch until prime 2 runs below. A square leaves its scratch untouched, so
  // an operand lying there survives both calls.
  parallelinvoke({[&] { prime(0, slot(2)); }, [&] { prime(1, other.data()); }});
  for (int i = 2; i < primes; ++i) prime(i, other.data());
}

void convolveinturn(declimb* w, u64* top, std::size_t length, const declimb* u, std::size_t n, const declimb* v,
                    std::size_t m, bool negacyclic, u64* other) {
  assert(n <= mostfolded * length && m <= mostfolded * length && (u == v || other != nullptr));
  bigblock<u64> residues(length);
  bigblock<std::uint8_t> fractions(length);
  for (int i = 0; i < 4; ++i) {
    // Modulo X^N + 1, terms past N come back negated, so a coefficient may be negative; cyclic
    // sums of plain limbs are not.
    const u64 bias = negacyclic ? biasinturn(4).beta[i] : 0;
    // The first prime's residues in w itself.
    u64* const x = i == 0 ? w : residues.data();
    const field& f = fieldfor(i, rootcount(length));
    convolveprime(x, other, length, u, n, v, m, false, bias, f, negacyclic, inturnfactor(i, 4));
    addprimeinturn(w, length, x, i, 4, fractions.data(), top, carrypieces(length));
  }
}

void convolvethree(declimb* w, u64* top, std::size_t length, const threeoperands& ops, bool negacyclic, u64* residues,
                   u64* other) {
  const bool square = ops.u == ops.v;
  assert(std::min({ops.n, ops.m, length}) <= threeinturnlimit);
  bigblock<std::uint8_t> fractions(length);
  for (int i = 0; i < 3; ++i) {
    // The first prime's residues in w itself.
    u64* const x = i == 0 ? w : residues;
    const bool ufolded = ops.n > length;
    // The second prime has overwritten the fold, and its residues are already added into w, so the
    // array can take the fold again.
    if (ufolded && !ops.kept && i == 2) static_cast<void>(foldinto(ops.ufold, length, ops.u, ops.n, negacyclic));
    const bool vfolded = !square && ops.m > length;
    // Each prime's transform of v overwrites the fold in other.
    if (vfolded && i > 0) static_cast<void>(foldinto(other, length, ops.v, ops.m, negacyclic));
    const declimb* const u = ufolded ? ops.ufold : ops.u;
    const declimb* const v = square ? u : vfolded ? other : ops.v;
    // Only L limbs are passed on, but a negacyclic fold has L + 1. Its top limb is 1 just for
    // 10^(19 L) itself, which may not come here.
    assert(!negacyclic || ((!ufolded || u[length] == 0) && (!vfolded || v[length] == 0)));
    const field& f = fieldfor(i, rootcount(length));
    convolveprime(x, other, length, u, std::min(ops.n, length), v, std::min(ops.m, length), true, biasinturn(3).beta[i],
                  f, negacyclic, inturnfactor(i, 3));
    addprimeinturn(w, length, x, i, 3, fractions.data(), top, carrypieces(length));
  }
}
