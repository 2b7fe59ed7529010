#include "transform.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "bigblocks.h"
#include "levels.h"
#include "primes.h"
#include "recombination.h"
#include "threads.h"
#include "transformkernels.h"

namespace {

// Transforms of at least this length share each multiplication between the threads. With
// build/bench/multiply_bench --benchmark_filter=BM_root (the proven root, medians of 5), and again
// alternated in one process, 2^13 took 13 to 25 % less time than one thread at 10^6 places and 30
// to 36 % less at 10^7 on two threads; 2^15 and longer gained less at both; 2^11 and 2^13 lost
// about 0.1 ms (10 %) at 10^5 places, where 2^15 shares nothing.
constexpr std::size_t defaultsharedfrom = std::size_t{1} << 13;
std::atomic<std::size_t> sharedfrom{defaultsharedfrom};

// Products on transforms of at least this length, and wrapped squares, are taken as two of half the
// length (see productbyhalves and squareinturn), for the memory: each half takes its primes one
// after another, so that one prime's residues of half the length are held at once. They cost time:
// more passes over memory, and fresh pages. With farm-bench -n 4 (phi 1000000000 against the build
// before them, alternated), taking them from 2^24 made the run 1.26 times as long for a fifth less
// peak (1,637 MiB against 2,061); whole products there, 1.04 times.
// So they are taken where the memory decides what fits: from 2^27, about 2.5 10^9 places, where a
// whole product of the last step takes 4 GB and more, and 10^10 places fit in 24 GiB. The root
// takes its own longest products by halves from shorter lengths (see roothalves).
constexpr std::size_t defaulthalvesfrom = std::size_t{1} << 27;
std::atomic<std::size_t> halvesfrom{defaulthalvesfrom};

// Products whose shorter operand has at least this many limbs take four primes (see planfor);
// tests take them from shorter ones.
std::atomic<std::size_t> fourprimesfrom{threeprimelimit + 1};

// Whether a transform of length shares its work between threads.
bool shared(std::size_t length) { return threadsinuse() >= 2 && length >= sharedfrom.load(); }

// The pieces the carries of count positions run in when shared (see sharedpieces), of 8 positions
// at the least.
std::size_t carrypieces(std::size_t count) { return shared(count) ? sharedpieces(count, 8) : 1; }

// x (len N) := the convolution of u (len n) and v (len m), cyclic or, when negacyclic, modulo
// X^N + 1, of their balanced digits when balanced with each coefficient raised by bias, times
// factor, modulo f, each residue below 4p, with other (len N) as scratch; v == u squares, without
// other. The steps over the whole array (see loadsplit) run first, then the halves of each third, as independent
// pieces shared out between threads where the pieces are whole cache blocks at the least (see
// forwardrange: N >= 2 cacheblock, and M >= 2 cacheblock for 3M), then the steps undone.
void convolveprime(u64* x, u64* other, std::size_t length, const declimb* u, std::size_t n, const declimb* v,
                   std::size_t m, bool balanced, u64 bias, const field& f, bool negacyclic, u64 factor = 1) {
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

// w (len L) := (w + v (len m)) mod (10^(19 L) - 1), fully reduced (below the modulus); w is below
// 10^(19 L) on entry and aliases nothing in v.
void wrapadd(declimb* w, std::size_t length, const declimb* v, std::size_t m) {
  declimb carries = 0;
  for (std::size_t i = 0; i < m; i += length) carries += decaddshared(w, w, length, v + i, m - i < length ? m - i : length);
  while (carries != 0) carries = decadd1(w, w, length, carries);
  bool allnines = true;
  for (std::size_t i = 0; i < length && allnines; ++i) allnines = w[i] == decbase - 1;
  if (allnines) {
    for (std::size_t i = 0; i < length; ++i) w[i] = 0;
  }
}

// Whether u (len n) is zero.
bool iszero(const declimb* u, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (u[i] != 0) return false;
  }
  return true;
}

// w (len L + 1, at most 10^(19 L)) := (w + v) mod (10^(19 L) + 1), or (w - v) when subtract, for
// v (len m, m <= L); at most 10^(19 L) again.
void negaadd(declimb* w, std::size_t length, const declimb* v, std::size_t m, bool subtract) {
  assert(m <= length && w[length] <= 1);
  if (subtract) {
    // A borrow leaves w - v + 10^(19 (L + 1)): the top limb 10^19 - 1 and below it
    // 10^(19 L) + w - v, in [1, 10^(19 L) - 1], to which 10^(19 L) + 1 adds 1.
    if (decsubshared(w, w, length + 1, v, m) != 0) w[length] = decadd1(w, w, length, 1);
    return;
  }
  static_cast<void>(decaddshared(w, w, length + 1, v, m));
  // Below 2 10^(19 L): at least the modulus when the top limb is 1 and a lower one is not 0.
  if (w[length] == 1 && !iszero(w, length)) {
    w[length] = 0;
    static_cast<void>(decsub1(w, w, length, 1));
  }
}

// w (len L + 1, its top limb any) := w mod (10^(19 L) + 1), at most 10^(19 L): its top limb t
// weighs -t.
void negareduce(declimb* w, std::size_t length) {
  const declimb t = w[length];
  w[length] = 0;
  if (t != 0) negaadd(w, length, &t, 1, true);
}

// w (len L + 1) := v (len m) mod (10^(19 L) + 1), at most 10^(19 L): the alternating sum of its
// parts of L limbs, as 10^(19 L) is -1 modulo it, the first two in one pass (their difference, plus
// 10^(19 L) + 1 where it borrows, is in [2, 10^(19 L)] then). w aliases nothing in v.
void negafold(declimb* w, std::size_t length, const declimb* v, std::size_t m) {
  if (m <= length) {
    deccopyshared(w, v, m);
    deczeroshared(w + m, length + 1 - m);
    return;
  }
  w[length] = 0;
  if (decsubshared(w, v, length, v + length, std::min(m - length, length)) != 0) w[length] = decadd1(w, w, length, 1);
  for (std::size_t i = 2 * length, part = 2; i < m; i += length, ++part) {
    negaadd(w, length, v + i, std::min(length, m - i), part % 2 == 1);
  }
}

// w (len L) := v (len m) mod (10^(19 L) - 1), fully reduced: the sum of its parts of L limbs, as
// 10^(19 L) is 1 modulo it, the first two in one pass (their carry out, 10^(19 L), is 1 there). w
// aliases nothing in v.
void wrapfold(declimb* w, std::size_t length, const declimb* v, std::size_t m) {
  if (m <= length) {
    deczeroshared(w, length);
    wrapadd(w, length, v, m);
    return;
  }
  const std::size_t second = std::min(m - length, length);
  const declimb carry = decaddshared(w, v, length, v + length, second);
  wrapadd(w, length, &carry, 1);
  if (m > length + second) wrapadd(w, length, v + length + second, m - length - second);
}

// w (len h + 1, at most 10^(19 h)) := w / 2 modulo 10^(19 h) + 1, an odd modulus: w, or w plus the
// modulus when w is odd, halved.
void negahalve(declimb* w, std::size_t length) {
  if (w[0] % 2 != 0) {
    w[length] += decadd1(w, w, length, 1) + 1;
  }
  dechalveshared(w, w, length + 1);
}

// w (len 2h + 1) := X, in its first 2h limbs, the number below 10^(19 2h) - 1 that is s1 (len h,
// below 10^(19 h) - 1) modulo 10^(19 h) - 1 and s2 (len h + 1, at most 10^(19 h)) modulo
// 10^(19 h) + 1, where s2 is w's first h + 1 limbs, or, when s1 is w's first h, the h + 1 above
// them; the two moduli are coprime as the first is odd. X = s1 + (10^(19 h) - 1) t with
// t = (s1 - s2) / 2 mod (10^(19 h) + 1): X is s1 modulo the first and s1 - 2t = s2 modulo the
// second, as 10^(19 h) - 1 is -2 there; and X <= (10^(19 h) - 2) + (10^(19 h) - 1) 10^(19 h).
void joinhalves(declimb* w, const declimb* s1, std::size_t half) {
  // t := (s1 - s2) / 2 in w[h, 2h]: s1 - s2 there, reading s2 below it or in place (its top limb
  // first, which the difference's first limb may take the place of), then less a borrow's
  // 10^(19 (h + 1)), which is -10^19, and plus the modulus where negative; then halved.
  declimb* const t = w + half;
  const declimb* const s2 = s1 == w ? t : w;
  const declimb s2top = s2[half];
  declimb borrow = decsubshared(t, s1, half, s2, half);
  // s1 - s2 = T - borrow' 10^(19 (h + 1)) over h + 1 limbs, T = t's limbs with its top one.
  t[half] = 0;
  borrow = decsub1(t + half, t + half, 1, s2top + borrow);
  if (borrow != 0) {
    // T - 10^(19 (h + 1)) is T + 10^19 modulo 10^(19 h) + 1; T's top limb, 10^19 less a little,
    // weighs its value negated.
    negareduce(t, half);
    const declimb base[2] = {0, 1};
    negaadd(t, half, base, 2, false);
  }
  negahalve(t, half);
  // X = t 10^(19 h) + s1 - t: with s1 - t = low - k 10^(19 h), k = the borrow b plus t's top limb
  // (at most 1: t = 10^(19 h) leaves no borrow), X's low half is low and its high half t - k, which
  // is t's low limbs less b, or all nines for t = 10^(19 h).
  const declimb low = decsubshared(w, s1, half, t, half);
  if (t[half] != 0) {
    assert(low == 0 && iszero(t, half));
    std::fill(t, t + half, decbase - 1);
  } else {
    const declimb out = decsub1(t, t, half, low);
    static_cast<void>(out);
    assert(out == 0);
  }
}

// w (len L + 1) := the negacyclic product from its carried coefficients W (w's first L limbs) and
// T (top, above them): W + 10^(19 L) T is the sum over j < L of (c_j + beta) 10^(19 j), which is the
// product plus gamma (10^(19 L) - 1) for the bias, so the product is W - T + 2 gamma modulo
// 10^(19 L) + 1.
void negaunbias(declimb* w, std::size_t length, const u64* top, const balancing& bias) {
  w[length] = 0;
  negaadd(w, length, top, 4, true);
  declimb twice[4] = {};
  const declimb* const gamma = bias.gamma;
  static_cast<void>(decadd(twice, gamma, 3, gamma, 3));
  assert(twice[3] == 0);
  negaadd(w, length, twice, 3, false);
}

// w (len L + 1) := the product modulo 10^(19 L) - 1 (fully reduced, in the first L limbs) or, when
// negacyclic, + 1 (at most 10^(19 L)), from its carried coefficients W (w's first L limbs) and T
// (top, above them), raised by bias where negacyclic or balanced.
void settlewrapped(declimb* w, std::size_t length, const u64* top, bool negacyclic, const balancing& bias) {
  if (negacyclic) {
    negaunbias(w, length, top, bias);
  } else {
    // The biases of balanced digits, gamma (10^(19 L) - 1) in all, are 0 modulo 10^(19 L) - 1.
    wrapadd(w, length, top, 4);
  }
}

// w (len L + 1, at most 10^(19 L)) := (w - v (len m, m <= L) f) mod (10^(19 L) + 1), f < 10^19.
void negasubmul1(declimb* w, std::size_t length, const declimb* v, std::size_t m, declimb f) {
  const declimb borrow = decsubmul1(w, v, m, f);
  // A borrow out of the L + 1 limbs leaves the value plus 10^(19 (L + 1)), which is -10^19.
  const bool wrapped = decsub1(w + m, w + m, length + 1 - m, borrow) != 0;
  negareduce(w, length);
  const declimb base[2] = {0, 1};
  if (wrapped) negaadd(w, length, base, 2, false);
}

// w (len L, below 10^(19 L) - 1) := (w + v (len m, m <= L) f) mod (10^(19 L) - 1), fully reduced.
void wrapaddmul1(declimb* w, std::size_t length, const declimb* v, std::size_t m, declimb f) {
  declimb carry = decaddmul1(w, v, m, f);
  if (m < length) carry = decadd1(w + m, w + m, length - m, carry);
  wrapadd(w, length, &carry, 1);
}

// The primes that a product or square by halves takes in turn where the shorter operand, or the
// half's length where that is less, has shorter limbs: three up to threeinturnlimit, four beyond
// (and from fourprimesfrom on, which tests lower).
int inturnprimes(std::size_t shorter) { return shorter <= threeinturnlimit && shorter < fourprimesfrom.load() ? 3 : 4; }

// x (len L) := u (len n) mod (10^(19 L) - 1), fully reduced, or, when negacyclic, x (len L + 1) :=
// u mod (10^(19 L) + 1), at most 10^(19 L); returns x, which aliases nothing in u.
declimb* foldinto(declimb* x, std::size_t length, const declimb* u, std::size_t n, bool negacyclic) {
  if (negacyclic) {
    negafold(x, length, u, n);
  } else {
    wrapfold(x, length, u, n);
  }
  return x;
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

// The operands of a convolution on three primes in turn (see convolvethree): each as its limbs, of
// at most N, or as its fold, made for each prime as it comes.
struct threeoperands {
  const declimb* u = nullptr;
  std::size_t n = 0;           // u's limbs, folded where more than N
  declimb* ufold = nullptr;    // where u's fold is: kept (made once), or the residues
  bool kept = false;           // whether ufold holds it for every prime
  const declimb* v = nullptr;  // u for a square
  std::size_t m = 0;           // v's limbs, folded into other where more than N
};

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

// w (len L + 1, at most 10^(19 L)) := -w mod (10^(19 L) + 1), at most 10^(19 L).
void neganegate(declimb* w, std::size_t length) {
  if (w[length] != 0) {
    // -10^(19 L) is 1.
    deczeroshared(w, length + 1);
    w[0] = 1;
  } else if (!iszero(w, length)) {
    // 10^(19 L) + 1 - w, as the nines' complement is 10^(19 L) - 1 - w.
    decnineshared(w, w, length);
    w[length] = decadd1(w, w, length, 2);
  }
}

// w (len L + 1) := (w + the part of u (len n) * v (len m), n, m <= L + 1, that their top limbs
// a = u_L and b = v_L (0 where shorter) add to u' v', the product of their lowest L limbs that w
// holds) modulo 10^(19 L) - s: with s = 10^(19 L) (1, or -1 when negacyclic) the product is
// u' v' + s (a v' + b u') + ab. w is fully reduced (cyclic, in its first L limbs) or at most
// 10^(19 L), in and out.
void addtoplimbs(declimb* w, std::size_t length, const declimb* u, std::size_t n, const declimb* v, std::size_t m,
                 bool negacyclic) {
  assert(n <= length + 1 && m <= length + 1);
  const declimb a = n > length ? u[length] : 0;
  const declimb b = m > length ? v[length] : 0;
  const std::size_t un = std::min(n, length);
  const std::size_t vm = std::min(m, length);
  if (negacyclic) {
    if (a != 0) negasubmul1(w, length, v, vm, a);
    if (b != 0) negasubmul1(w, length, u, un, b);
  } else {
    if (a != 0) wrapaddmul1(w, length, v, vm, a);
    if (b != 0) wrapaddmul1(w, length, u, un, b);
  }
  if (a != 0 && b != 0) {
    declimb ab[2];
    ab[1] = decsplit(u128{a} * b, ab[0]);
    if (negacyclic) {
      negaadd(w, length, ab, 2, false);
    } else {
      wrapadd(w, length, ab, 2);
    }
  }
}

// w (len L + 1) := u (len n) * v (len m) modulo 10^(19 L) - 1 (fully reduced, in the first L limbs)
// or, when negacyclic, + 1 (at most 10^(19 L)), on primes primes in turn, other the scratch of v's
// transform (none for a square, v == u), of L words, or L + 1 where v is folded on three primes.
// Four primes fold operands of up to 64 L limbs as they are loaded (convolveinturn). Three
// (convolvethree) fold a square's operand longer than L, and a product's operands longer than L where
// either is longer than L + 1, u's into kept (len L, a cyclic fold) where given, v's into other;
// operands of L + 1 limbs are otherwise taken as their lowest L, and their top limbs' part added
// after (addtoplimbs). A negacyclic fold of 10^(19 L), which is -1 modulo 10^(19 L) + 1, is taken
// apart: the product is then 1 for a square or two such, and otherwise minus the other's fold.
void wrappedinturn(declimb* w, std::size_t length, const declimb* u, std::size_t n, const declimb* v, std::size_t m,
                   bool negacyclic, u64* other, int primes, declimb* kept = nullptr) {
  u64 top[4];
  if (primes == 4) {
    convolveinturn(w, top, length, u, n, v, m, negacyclic, other);
    settlewrapped(w, length, top, negacyclic, biasinturn(4));
    return;
  }
  assert(kept == nullptr || !negacyclic);
  const bool square = u == v;
  const bool folds = square ? n > length : std::max(n, m) > length + 1;
  bigblock<u64> residues(length + 1);
  threeoperands ops;
  ops.u = u;
  ops.n = folds ? n : std::min(n, length);
  ops.ufold = kept != nullptr ? kept : residues.data();
  ops.kept = kept != nullptr;
  ops.v = v;
  ops.m = folds ? m : std::min(m, length);
  // The first prime's folds.
  const bool ufolded = ops.n > length;
  const bool vfolded = !square && ops.m > length;
  if (ufolded) static_cast<void>(foldinto(ops.ufold, length, u, n, negacyclic));
  if (vfolded) static_cast<void>(foldinto(other, length, v, m, negacyclic));
  const bool uminus = negacyclic && ufolded && ops.ufold[length] != 0;
  const bool vminus = square ? uminus : negacyclic && vfolded && other[length] != 0;
  if (uminus && vminus) {
    deczeroshared(w, length + 1);
    w[0] = 1;
    return;
  }
  if (uminus || vminus) {
    static_cast<void>(foldinto(w, length, uminus ? v : u, uminus ? m : n, true));
    neganegate(w, length);
    return;
  }
  convolvethree(w, top, length, ops, negacyclic, residues.data(), other);
  settlewrapped(w, length, top, negacyclic, biasinturn(3));
  if (!folds) addtoplimbs(w, length, u, n, v, m, negacyclic);
}

// Whether a product on a transform of length is taken as two of half the length.
bool byhalves(std::size_t length) {
  return length >= halvesfrom.load() && length % 2 == 0 &&
         transformlength(length / 2) == length / 2 && length / 2 >= 128;
}

// Whether decsquarewrapped takes u (len n) squared modulo 10^(19 L) - 1 in turn into one block (see
// squareinturn): by halves where byhalves(L), and whole where the sizes take four primes; the
// operand up to 64 times the length of the part (L or its half).
bool squaresinturn(std::size_t length, std::size_t n) {
  const bool halves = byhalves(length);
  const std::size_t part = halves ? length / 2 : length;
  return (halves || planfor(std::min(n, length)).primes == 4) && part >= 128 && n <= 64 * part;
}

// w (len L + 1) := u (len n) squared mod (10^(19 L) - 1), fully reduced, in its first L limbs, the
// limb above them scratch, where squaresinturn(L, n): by halves where byhalves(L), the first into
// w's first h limbs (by halves again where it can, with the limb above as scratch), the second into
// the h + 1 above them, joined in place, each in turn on the primes inturnprimes gives; otherwise
// whole on four primes. No block of their own beside w, but the residues of one prime. Exact with
// the operand's limbs up to 64 L: on four primes a folded limb is then a sum of at most 64 limbs,
// and a coefficient at most L 2^12 10^38 < 2^170 in magnitude, as convolveinturn asks; three primes
// fold it first.
void squareinturn(declimb* w, std::size_t length, const declimb* u, std::size_t n) {
  assert(squaresinturn(length, n));
  if (!byhalves(length)) {
    wrappedinturn(w, length, u, n, u, n, false, nullptr, 4);
    return;
  }
  const std::size_t half = length / 2;
  const int primes = inturnprimes(std::min(n, half));
  if (squaresinturn(half, n)) {
    squareinturn(w, half, u, n);
  } else {
    // The second half's limbs, not yet written, keep the operand's fold.
    wrappedinturn(w, half, u, n, u, n, false, nullptr, primes, w + half);
  }
  wrappedinturn(w + half, half, u, n, u, n, true, nullptr, primes);
  joinhalves(w, w, half);
}

}  // namespace

void usehalvesfrom(std::size_t length) {
  halvesfrom = length == 0 ? defaulthalvesfrom : length;
}

std::size_t halvesfromnow() { return halvesfrom.load(); }

void usesharedfrom(std::size_t length) {
  sharedfrom = length == 0 ? defaultsharedfrom : std::max<std::size_t>(length, 2);
  usepiecesfrom(length);
}

void usefourprimesfrom(std::size_t shorter) { fourprimesfrom = shorter == 0 ? threeprimelimit + 1 : shorter; }

transformplan planfor(std::size_t shorter) {
  if (shorter >= fourprimesfrom.load()) return {4, false};
  if (shorter <= plainthreeprimelimit) return {3, false};
  return {3, true};
}

const char* primeproduct(int primes) {
  static std::string products[5];
  static std::once_flag made;
  std::call_once(made, [] {
    for (int count = 3; count <= 4; ++count) {
      std::string text(4 * decdigits, '0');
      decwrite(&text[0], productofprimes(count), 4);
      products[count] = text.substr(text.find_first_not_of('0'));
    }
  });
  return products[primes].c_str();
}

std::size_t transformlength(std::size_t atleast) {
  std::size_t length = 1;
  while (length < atleast) length *= 2;
  // Three times a power of two, where it fits and each third is whole cache blocks, halves too.
  const std::size_t three = 3 * (length / 4);
  return three >= atleast && three >= 3 * 2 * cacheblock ? three : length;
}
namespace {

// The product of u (len n) and v (len m) by the transform as plan takes it (primes 0: as the sizes
// take it), in the first n + m limbs of the block of its residues. The carries run over the
// residues themselves: the first prime's residue at a position is read before the limb there is
// written, and the one limb past the transform's length, a carry alone, once all are read. Four
// primes take one array of residues in turn beside the block (see convolveinturn), and v's
// transform one more: the product's coefficients are below P / 4, as the cyclic convolution of
// length at least n + m - 1 does not wrap.
bigblock<declimb> transformproduct(const declimb* u, std::size_t n, const declimb* v, std::size_t m,
                                   transformplan plan) {
  assert(n >= 1 && m >= 1);
  const std::size_t length = transformlength(n + m - 1);
  assert(length <= maxtransformlength);
  if (plan.primes == 0) plan = planfor(n < m ? n : m);
  u64 top[4];
  if (plan.primes == 4) {
    bigblock<declimb> w(std::max(n + m, length));
    bigblock<u64> other(u == v ? 0 : length);
    convolveinturn(w.data(), top, length, u, n, v, m, false, u == v ? nullptr : other.data());
    if (n + m > length) w[length] = top[0];
    assert((n + m > length || top[0] == 0) && top[1] == 0 && top[2] == 0 && top[3] == 0);
    return w;
  }
  bigblock<u64> residues(length * static_cast<std::size_t>(plan.primes));
  convolve(residues.data(), length, plan, u, n, v, m);
  const std::size_t carried = std::min(n + m, length);
  carryinto(residues.data(), carried, residues.data(), length, plan.primes, top, carrypieces(carried));
  if (plan.balanced) unbias(residues.data(), carried, top);
  if (n + m > length) residues[length] = top[0];
  assert((n + m > length || top[0] == 0) && top[1] == 0 && top[2] == 0 && top[3] == 0);
  return residues;
}

}  // namespace

namespace {
bool productbyhalvesfits(std::size_t n, std::size_t m);
bigblock<declimb> productbyhalves(const declimb* u, std::size_t n, const declimb* v, std::size_t m);
}  // namespace

void decmulbytransform(declimb* w, const declimb* u, std::size_t n, const declimb* v, std::size_t m,
                       transformplan plan) {
  const bigblock<declimb> product = transformproduct(u, n, v, m, plan);
  std::copy(product.data(), product.data() + n + m, w);
}

bigblock<declimb> decproduct(const declimb* u, std::size_t n, const declimb* v, std::size_t m) {
  if (productbyhalvesfits(n, m)) return productbyhalves(u, n, v, m);
  if ((n < m ? n : m) >= basecaseproduct) return transformproduct(u, n, v, m, {});
  bigblock<declimb> w(n + m);
  decmulbasecase(w.data(), u, n, v, m);
  return w;
}

void decmul(declimb* w, const declimb* u, std::size_t n, const declimb* v, std::size_t m) {
  if ((n < m ? n : m) < basecaseproduct) {
    decmulbasecase(w, u, n, v, m);
  } else {
    decmulbytransform(w, u, n, v, m);
  }
}

namespace {

// The product of u (len n) and v (len m), n, m <= L + 1, modulo 10^(19 L) - 1 (fully reduced, in
// the first L limbs), in a block of at least L + 1 + spare limbs, on the transform of length L as
// plan takes it (primes 0: as the sizes take it). With u = u' + a 10^(19 L) and v = v' + b 10^(19 L),
// the product is u'v' + a v' + b u' + ab modulo 10^(19 L) - 1: the transform takes u'v', and the
// rest are linear passes (addtoplimbs). A square (v is u) takes one forward transform a prime.
bigblock<declimb> wrappedproduct(std::size_t length, const declimb* u, std::size_t n, const declimb* v, std::size_t m,
                                 std::size_t spare, transformplan plan) {
  assert(length == transformlength(length) && n >= 1 && m >= 1 && n <= length + 1 && m <= length + 1);
  const std::size_t un = std::min(n, length);
  const std::size_t vm = std::min(m, length);
  const bool small = std::min(un, vm) < basecaseproduct || length < 128;
  if (plan.primes == 0) plan = planfor(std::min(un, vm));
  // Four primes take one array of residues in turn, beside the block, and v's transform in the
  // block's upper part.
  const bool inturn = plan.primes == 4;
  const std::size_t slots = inturn ? (u == v ? 0 : 2 * length + 1) : length * static_cast<std::size_t>(plan.primes) + 1;
  bigblock<declimb> residues(small ? length + 1 + spare : std::max(slots, length + 1 + spare));
  declimb* const w = residues.data();
  if (small) {
    std::vector<declimb> whole(n + m);
    decmul(whole.data(), u, n, v, m);
    wrapfold(w, length, whole.data(), n + m);
    return residues;
  }
  u64 top[4];
  if (inturn) {
    u64* const other = u == v ? nullptr : w + length + 1;
    convolveinturn(w, top, length, u, un, u == v ? u : v, u == v ? un : vm, false, other);
  } else {
    convolve(w, length, plan, u, un, u == v ? u : v, u == v ? un : vm);
    carryinto(w, length, w, length, plan.primes, top, carrypieces(length));
  }
  settlewrapped(w, length, top, false, biasfor(plan.primes));
  addtoplimbs(w, length, u, n, v, m, false);
  return residues;
}

// Whether decproduct takes u (len n) * v (len m) as two products of half the length (see
// productbyhalves).
bool productbyhalvesfits(std::size_t n, std::size_t m) {
  const std::size_t length = transformlength(n + m - 1);
  return std::min(n, m) >= basecaseproduct && byhalves(length) && n <= length / 2 + 1 && m <= length / 2 + 1;
}

// Whether halvesinturn takes the first half of a product on a transform of length h by halves again:
// where half of h is a transform length. They cost little: their transforms come to those of the
// one they replace, and their recombination too; only the join and the folds are more.
bool quartersinturn(std::size_t half) {
  const std::size_t quarter = half / 2;
  return half % 2 == 0 && quarter >= 128 && transformlength(quarter) == quarter;
}

// w (len 2h + 1) := u (len n) * v (len m), n, m <= h + 1, v possibly u, modulo 10^(19 h) - 1 (fully
// reduced, in the first h limbs) and modulo 10^(19 h) + 1 (at most 10^(19 h), in the h + 1 above
// them), as joinhalves takes them, in turn on primes primes. The second comes first, v's transform
// in w's lower half while it runs; then the first into that half, by halves where quartersinturn
// (their operands folded, on the primes inturnprimes gives them; their join takes the limb above
// as scratch, the second's lowest, which is put back). Beside w, the second half takes one prime's
// residues and their fractions, h + h / 8 words, and the first, by halves, v's transform and one
// prime's residues of h / 2 each, and their fractions: neither s1 nor all the primes' residues
// beside the block, so that the product holds 3h + h / 8 words at the most.
void halvesinturn(declimb* w, std::size_t half, const declimb* u, std::size_t n, const declimb* v, std::size_t m,
                  int primes) {
  assert(n <= half + 1 && m <= half + 1);
  const bool square = u == v;
  wrappedinturn(w + half, half, u, n, v, m, true, square ? nullptr : w, primes);
  const declimb s2lowest = w[half];
  if (quartersinturn(half)) {
    const std::size_t quarter = half / 2;
    const int quarterprimes = inturnprimes(std::min({n, m, quarter}));
    bigblock<u64> other(square ? 0 : quarter + 1);
    // The second quarter's limbs, not yet written, keep u's fold.
    wrappedinturn(w, quarter, u, n, v, m, false, other.data(), quarterprimes, w + quarter);
    wrappedinturn(w + quarter, quarter, u, n, v, m, true, other.data(), quarterprimes);
    joinhalves(w, w, quarter);
  } else {
    bigblock<u64> other(square ? 0 : half + 1);
    wrappedinturn(w, half, u, n, v, m, false, other.data(), primes);
  }
  w[half] = s2lowest;
}

// u (len n) * v (len m), n, m <= h + 1, L = transformlength(n + m - 1) = 2h, in the first n + m
// limbs of the block returned: X, the product modulo 10^(19 L) - 1 from its halves modulo
// 10^(19 h) - 1 and + 1 (joinhalves), and P = X + q (10^(19 L) - 1) with q = floor(P / (10^(19 L) - 1)),
// 0 unless n + m = L + 1, and then below 10^19 as P <= 10^(19 (L + 1)) - 10^(19 n) - 10^(19 m) + 1;
// as 10^(19 L) - 1 is -1 modulo 10^19, q = X - P modulo 10^19, P's lowest limb being u_0 v_0's.
// The halves are taken in turn in the block (halvesinturn), on the primes inturnprimes gives them.
bigblock<declimb> productbyhalves(const declimb* u, std::size_t n, const declimb* v, std::size_t m) {
  const std::size_t length = transformlength(n + m - 1);
  const std::size_t half = length / 2;
  declimb lowest = 0;
  static_cast<void>(decsplit(u128{u[0]} * v[0], lowest));
  bigblock<declimb> w(length + 3);
  halvesinturn(w.data(), half, u, n, v, m, inturnprimes(std::min({n, m, half})));
  joinhalves(w.data(), w.data(), half);
  w[length] = 0;
  if (n + m > length) {
    const declimb q = w[0] >= lowest ? w[0] - lowest : w[0] + (decbase - lowest);
    w[length] = q;
    const declimb out = decsub1(w.data(), w.data(), length + 1, q);
    static_cast<void>(out);
    assert(out == 0);
  }
  return w;
}

// u (len n, n > L) squared modulo 10^(19 L) - 1 (fully reduced, in the first L limbs), in a block
// of at least L + 1 + spare limbs: the operand folded first into the last prime's slot, which that
// prime, transformed last, reads position by position before it writes there. A short one is
// squared whole. Four primes take it in turn instead, folded as it is loaded (up to 64 L limbs).
bigblock<declimb> squarefolded(std::size_t length, const declimb* u, std::size_t n, std::size_t spare,
                               transformplan plan) {
  assert(n > length);
  if (plan.primes == 0) plan = planfor(length);
  if (plan.primes == 4 && length >= 128 && n <= 64 * length) {
    bigblock<declimb> residues(length + 1 + spare);
    wrappedinturn(residues.data(), length, u, n, u, n, false, nullptr, 4);
    return residues;
  }
  const std::size_t slots = length * static_cast<std::size_t>(plan.primes);
  bigblock<declimb> residues(std::max(slots + 1, length + 1 + spare));
  declimb* const w = residues.data();
  declimb* const last = foldinto(w + slots - length, length, u, n, false);
  if (length < basecaseproduct) {
    std::vector<declimb> whole(2 * length);
    decmul(whole.data(), last, length, last, length);
    wrapfold(w, length, whole.data(), 2 * length);
    return residues;
  }
  convolve(w, length, plan, last, length, last, length);
  u64 top[4];
  carryinto(w, length, w, length, plan.primes, top, carrypieces(length));
  settlewrapped(w, length, top, false, biasfor(plan.primes));
  return residues;
}

}  // namespace

bigblock<declimb> decmulnegawrapped(std::size_t length, const declimb* u, std::size_t n, const declimb* v,
                                    std::size_t m, std::size_t spare, int primes) {
  assert(length == transformlength(length) && n >= 1 && m >= 1);
  bigblock<declimb> w(length + 1 + spare);
  if (length < 128 || std::min({n, m, length}) < basecaseproduct) {
    // The whole product of the folded operands, folded.
    std::vector<declimb> foldedu(length + 1);
    std::vector<declimb> foldedv(length + 1);
    std::vector<declimb> whole(2 * length + 2);
    decmul(whole.data(), foldinto(foldedu.data(), length, u, n, true), std::min(n, length + 1),
           foldinto(foldedv.data(), length, v, m, true), std::min(m, length + 1));
    negafold(w.data(), length, whole.data(), std::min(n, length + 1) + std::min(m, length + 1));
    return w;
  }
  bigblock<u64> other(u == v ? 0 : length + 1);
  if (primes == 0) primes = inturnprimes(std::min({n, m, length}));
  wrappedinturn(w.data(), length, u, n, v, m, true, other.data(), primes);
  return w;
}

namespace {

// The memory a wrapped product on primes in turn takes beside its block: one prime's residues (and
// the word above them) with their fractions, and the levels' tables and buffers.
std::size_t inturnwords(std::size_t length) { return length + 1 + (length + 7) / 8 + levelwords(length); }

}  // namespace

productwords productfootprint(std::size_t n, std::size_t m, bool square) {
  if (productbyhalvesfits(n, m)) {
    // The block, and beside it the second half's residues (v's transform in the block), or the
    // first's, or a quarter's, with v's transform or fold.
    const std::size_t half = transformlength(n + m - 1) / 2;
    const std::size_t first = quartersinturn(half) ? half / 2 : half;
    return {2 * half + 3, std::max(inturnwords(half), (square ? 0 : first + 1) + inturnwords(first))};
  }
  if ((n < m ? n : m) < basecaseproduct) return {n + m, 0};
  const std::size_t length = transformlength(n + m - 1);
  const int primes = planfor(n < m ? n : m).primes;
  if (primes == 4) return {std::max(n + m, length), (square ? 0 : length) + inturnwords(length)};
  return {length * static_cast<std::size_t>(primes), (square ? 0 : length) + levelwords(length)};
}

productwords mulfootprint(std::size_t n, std::size_t m, bool square) {
  const productwords product = productfootprint(n, m, square);
  return {0, (n < m ? n : m) < basecaseproduct ? 0 : product.held + product.beside};
}

namespace {

// The memory squareinturn(w, length, u, n) takes beside w.
std::size_t squareinturnwords(std::size_t length, std::size_t n) {
  if (!byhalves(length)) return inturnwords(length);
  const std::size_t half = length / 2;
  return std::max(squaresinturn(half, n) ? squareinturnwords(half, n) : inturnwords(half), inturnwords(half));
}

}  // namespace

productwords squarewrappedfootprint(std::size_t length, std::size_t n, std::size_t spare) {
  if (squaresinturn(length, n)) return {length + 1 + spare, squareinturnwords(length, n)};
  const int primes = planfor(std::min(n, length)).primes;
  if (n <= length && (n < basecaseproduct || length < 128)) return {length + 1 + spare, 2 * n};
  if (primes == 4 && length >= 128 && n <= 64 * length) return {length + 1 + spare, inturnwords(length)};
  const std::size_t block = std::max(length * static_cast<std::size_t>(primes) + 1, length + 1 + spare);
  return {block, n > length && length < basecaseproduct ? 2 * length : levelwords(length)};
}

bigblock<declimb> decsquarewrapped(std::size_t length, const declimb* u, std::size_t n, std::size_t spare,
                                   transformplan plan) {
  assert(length == transformlength(length) && n >= 1);
  if (plan.primes == 0 && squaresinturn(length, n)) {
    bigblock<declimb> w(length + 1 + spare);
    squareinturn(w.data(), length, u, n);
    return w;
  }
  if (n <= length) return wrappedproduct(length, u, n, u, n, spare, plan);
  // An operand longer than the modulus is folded into it first, as 10^(19 length) is 1 modulo it.
  return squarefolded(length, u, n, spare, plan);
}
