#include "engine/product/inturn.h"

#include <algorithm>
#include <cassert>

#include "engine/numbers/sharedpasses.h"
#include "engine/numbers/wrapped.h"
#include "engine/product/convolution.h"
#include "engine/product/plan.h"
#include "system/memory/bigblocks.h"

namespace {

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

}  // namespace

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
                   bool negacyclic, u64* other, int primes, declimb* kept) {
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
