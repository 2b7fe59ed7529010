/*
 * Takes products modulo 10^(19 L) - 1 and + 1 with little memory beside the result, by using limbs
 * of the result's block as scratch before they are written. wrappedinturn is the core: it folds or
 * cuts the operands, has them convolved, passes the carried limbs and the four words above them to
 * settlewrapped, and adds what the cut top limbs contribute. halvesinturn and squareinturn build
 * longer results from it in adjacent parts of w, so the order of their calls decides which limbs
 * are free as scratch.
 */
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
  // The residue can be 10^(19 L) itself, which needs limb L, while the carried coefficients fill
  // only the L limbs below it.
  w[length] = 0;
  negaadd(w, length, top, 4, true);
  declimb twice[4] = {};
  const declimb* const gamma = bias.gamma;
  // Doubling gamma must not carry out of three limbs, as the negaadd below takes only three of
  // them.
  assertnocarry(decadd(twice, gamma, 3, gamma, 3));
  negaadd(w, length, twice, 3, false);
}

}  // namespace

void settlewrapped(declimb* w, std::size_t length, const u64* top, bool negacyclic, const balancing& bias) {
  if (negacyclic) {
    negaunbias(w, length, top, bias);
  } else {
    // The biases of balanced digits, gamma (10^(19 L) - 1) in all, are 0 modulo 10^(19 L) - 1.
    wrapadd(w, length, top, 4);
  }
}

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
      // The sign s enters ab squared, so ab is added here too, though the cross products were
      // subtracted. With limbs of one decimal digit and L = 1, 23 * 45 modulo 11 is 15 - 2 * 5 - 4
      // * 3 + 8 = 1.
      negaadd(w, length, ab, 2, false);
    } else {
      wrapadd(w, length, ab, 2);
    }
  }
}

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
  // A product with one limb too many is cheaper to mend afterwards than to fold. For L = 8,
  // lengths 9 and 9 are cut to 8 limbs each, while 12 and 9 are both folded.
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
  // Limb L of a negacyclic fold is nonzero only for 10^(19 L), that is for -1.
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

void halvesinturn(declimb* w, std::size_t half, const declimb* u, std::size_t n, const declimb* v, std::size_t m,
                  int primes) {
  assert(n <= half + 1 && m <= half + 1);
  const bool square = u == v;
  // As n, m <= half + 1, a product is not folded here, so v's transform takes just half words of w
  // and stops short of the output at w + half.
  wrappedinturn(w + half, half, u, n, v, m, true, square ? nullptr : w, primes);
  const declimb s2lowest = w[half];
  if (quartersinturn(half)) {
    const std::size_t quarter = half / 2;
    const int quarterprimes = inturnprimes(std::min({n, m, quarter}));
    // Operands of up to 2 quarter + 1 limbs may be folded here, and v's negacyclic fold needs the
    // extra word.
    bigblock<u64> other(square ? 0 : quarter + 1);
    // The second quarter's limbs, not yet written, keep u's fold.
    wrappedinturn(w, quarter, u, n, v, m, false, other.data(), quarterprimes, w + quarter);
    // This overwrites u's kept fold, so the cyclic quarter must be finished, and its last limb
    // lands on w[half].
    wrappedinturn(w + quarter, quarter, u, n, v, m, true, other.data(), quarterprimes);
    joinhalves(w, w, quarter);
  } else {
    bigblock<u64> other(square ? 0 : half + 1);
    wrappedinturn(w, half, u, n, v, m, false, other.data(), primes);
  }
  w[half] = s2lowest;
}

void squareinturn(declimb* w, std::size_t length, const declimb* u, std::size_t n, std::size_t halvesfrom) {
  assert(squaresinturn(length, n, halvesfrom));
  if (!byhalves(length, halvesfrom)) {
    wrappedinturn(w, length, u, n, u, n, false, nullptr, 4);
    return;
  }
  const std::size_t half = length / 2;
  const int primes = inturnprimes(std::min(n, half));
  if (squaresinturn(half, n, halvesfrom)) {
    squareinturn(w, half, u, n, halvesfrom);
  } else {
    // The second half's limbs, not yet written, keep the operand's fold.
    wrappedinturn(w, half, u, n, u, n, false, nullptr, primes, w + half);
  }
  // The second half comes last, as the first uses w[half] and perhaps the limbs above it as
  // scratch. Nothing has to be saved, unlike in halvesinturn.
  wrappedinturn(w + half, half, u, n, u, n, true, nullptr, primes);
  joinhalves(w, w, half);
}
