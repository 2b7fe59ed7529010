#include "engine/product/convolution.h"

#include <algorithm>
#include <cassert>
#include <cstdint>

#include "engine/numbers/wrapped.h"
#include "engine/product/recombination.h"
#include "engine/transform/levels.h"
#include "engine/transform/split.h"
#include "system/memory/bigblocks.h"
#include "system/running/threads.h"

// x (len N) := the convolution of u (len n) and v (len m), cyclic or, when negacyclic, modulo
// X^N + 1, of their balanced digits when balanced with each coefficient raised by bias, times
// factor, modulo f, each residue below 4p, with other (len N) as scratch; v == u squares, without
// other. The steps over the whole array (see loadsplit) run first, then the halves of each third, as independent
// pieces shared out between threads where the pieces are whole cache blocks at the least (see
// forwardrange: N >= 2 cacheblock, and M >= 2 cacheblock for 3M), then the steps undone.
void convolveprime(u64* x, u64* other, std::size_t length, const declimb* u, std::size_t n, const declimb* v,
                   std::size_t m, bool balanced, u64 bias, const field& f, bool negacyclic, u64 factor) {
  // The bias is added after the factor: raised by bias factor, the coefficients come out raised by bias.
  if (factor != 1) bias = mulmod(bias, factor, f.modulus);
  const int thirds = threefold(length) ? 3 : 1;
  const std::size_t third = length / static_cast<std::size_t>(thirds);
  const std::size_t half = third / 2;
  if (half < cacheblock) {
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
    raisecoefficients(x, bias, f);
    inversewhole(x, length, f);
    return;
  }
  loadsplit(x, length, u, n, balanced, f, negacyclic);
  if (u != v) loadsplit(other, length, v, m, balanced, f, negacyclic);
  // Piece i is half i % 2 of third i / 2.
  const std::size_t ranges = rangesatonce(length);
  parallelfor(ranges, [&](std::size_t i) {
    const std::size_t base = i / 2 * third;
    const std::size_t begin = i % 2 * half;
    if (u != v) forwardrange(other + base, begin, begin + half, f, 0, ranges);
    productrange(x + base, u == v ? x + base : other + base, begin, begin + half, length, f, factor,
                 i == 0 && !negacyclic ? bias : 0);
  });
  unsplit(x, length, negacyclic ? bias : 0, f, negacyclic);
}

// The residues of the cyclic convolution of u (len n) and v (len m), v possibly u, of length N, as
// plan takes it (balanced on three primes, each coefficient raised by their bias), modulo each of its
// primes, each below four times its prime: residues[i * N + j].
// A square's operand may lie in the last prime's slot: the others read it before the last prime,
// and that one reads each position before it writes there. Shared between threads: where the
// transform's pieces are whole cache blocks, the primes one after another, each shared in pieces;
// on shorter ones, the first two primes side by side, the first taking the third's slot as scratch.
// At 10^7 places on two AMD EPYC cores (AVX2), sharing each prime took 0.90 and 0.92 of the time
// of the first two side by side (two sets of 21 alternated runs, medians).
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
  if (!shared(length) || third >= 2 * cacheblock) {
    for (int i = 0; i < primes; ++i) prime(i, other.data());
    return;
  }
  parallelinvoke({[&] { prime(0, slot(2)); }, [&] { prime(1, other.data()); }});
  for (int i = 2; i < primes; ++i) prime(i, other.data());
}

// w (len L) and top (len 4) := the coefficients of the convolution of u (len n) and v (len m),
// n, m <= 64 N, of length N, cyclic or, when negacyclic, modulo X^N + 1, each raised by the four
// primes' bias when negacyclic, carried as carryinto leaves them, the four primes taken one after
// another in one array of residues (see addprimeinturn), other (len N) the scratch of v's transform
// (none for a square, v == u). Operands are folded as they are loaded. Exact: a folded limb is a sum
// of at most 64 limbs, so a coefficient is at most N 2^12 10^38 < 2^170 in magnitude (N at most
// 2^31), far below the product P > 2^199 of the primes; raised by beta <= (P - 1) / 2 when
// negacyclic, it lies in [0, 3P / 4), as the recombination in turn asks.
void convolveinturn(declimb* w, u64* top, std::size_t length, const declimb* u, std::size_t n, const declimb* v,
                    std::size_t m, bool negacyclic, u64* other) {
  assert(n <= 64 * length && m <= 64 * length && (u == v || other != nullptr));
  bigblock<u64> residues(length);
  bigblock<std::uint8_t> fractions(length);
  for (int i = 0; i < 4; ++i) {
    const u64 bias = negacyclic ? biasinturn(4).beta[i] : 0;
    // The first prime's residues in w itself.
    u64* const x = i == 0 ? w : residues.data();
    const field& f = fieldfor(i, rootcount(length));
    convolveprime(x, other, length, u, n, v, m, false, bias, f, negacyclic, inturnfactor(i, 4));
    addprimeinturn(w, length, x, i, 4, fractions.data(), top, carrypieces(length));
  }
}

// w (len L) and top (len 4) := the coefficients of the convolution of the operands (see
// threeoperands) of length N, cyclic or, when negacyclic, modulo X^N + 1, on three primes taken one
// after another (see addprimeinturn), on balanced digits, every coefficient raised by
// biasinturn(3); residues (len N + 1) the array of each prime's residues after the first's, which
// are w's, and other (len N + 1) v's transform. A folded operand is loaded by each prime from its
// fold: u's kept one; or u's in the residues, which the first prime reads there and the second loads
// in place, and which the last makes again; v's in other, loaded in place, and made again for each
// prime but the first, whose folds are made already. Exact while the shorter operand, N limbs where
// folded, has at most threeinturnlimit limbs: a coefficient is then at most beta in magnitude, and
// raised by it, below 29P / 32, as the recombination in turn asks.
void convolvethree(declimb* w, u64* top, std::size_t length, const threeoperands& ops, bool negacyclic, u64* residues,
                   u64* other) {
  const bool square = ops.u == ops.v;
  assert(std::min({ops.n, ops.m, length}) <= threeinturnlimit);
  bigblock<std::uint8_t> fractions(length);
  for (int i = 0; i < 3; ++i) {
    // The first prime's residues in w itself.
    u64* const x = i == 0 ? w : residues;
    const bool ufolded = ops.n > length;
    if (ufolded && !ops.kept && i == 2) static_cast<void>(foldinto(ops.ufold, length, ops.u, ops.n, negacyclic));
    const bool vfolded = !square && ops.m > length;
    if (vfolded && i > 0) static_cast<void>(foldinto(other, length, ops.v, ops.m, negacyclic));
    const declimb* const u = ufolded ? ops.ufold : ops.u;
    const declimb* const v = square ? u : vfolded ? other : ops.v;
    assert(!negacyclic || ((!ufolded || u[length] == 0) && (!vfolded || v[length] == 0)));
    const field& f = fieldfor(i, rootcount(length));
    convolveprime(x, other, length, u, std::min(ops.n, length), v, std::min(ops.m, length), true, biasinturn(3).beta[i],
                  f, negacyclic, inturnfactor(i, 3));
    addprimeinturn(w, length, x, i, 3, fractions.data(), top, carrypieces(length));
  }
}
